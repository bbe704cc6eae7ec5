// Holding SIGINT around stdio, and the halt.
#include "dev_signal.h"

#include <pthread.h>
#include <unistd.h>

void DEV_Signal_Hold(DEV_SIGNAL_HOLD *hold)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, &hold->caller);
}

void DEV_Signal_Release(const DEV_SIGNAL_HOLD *hold)
{
    // A SIGINT that came while held is delivered inside this call, so none is lost.
    pthread_sigmask(SIG_SETMASK, &hold->caller, nullptr);
}

void DEV_Signal_Halt(void)
{
    for (;;) {
        // Returns after each handled signal that does not end the process; keep waiting.
        pause();
    }
}
