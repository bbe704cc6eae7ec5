// Holds SIGINT outside the sleeps, so that the stop handler never interrupts stdio or a transfer.
#include "dev_signal.h"

#include <csignal>

namespace {

sigset_t stop_signals(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void DEV_Signal_Hold(void)
{
    const sigset_t set = stop_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void DEV_Signal_Let_Through(void)
{
    // A SIGINT that came while held is delivered inside the unblocking call itself, so none is lost
    // between letting it through and going to sleep.
    const sigset_t set = stop_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void DEV_Signal_Halt(void)
{
    sigset_t let_through;
    sigprocmask(SIG_SETMASK, nullptr, &let_through);
    sigdelset(&let_through, SIGINT);
    for (;;) {
        // Returns after each handled signal that does not end the process; keep waiting.
        sigsuspend(&let_through);
    }
}
