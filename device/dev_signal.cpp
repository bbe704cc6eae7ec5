// Holding SIGINT around stdio, and the halt.
#include "dev_signal.h"

#include <cstdio>
#include <unistd.h>

void DEV_Signal_Hold(DEV_SIGNAL_HOLD *hold)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &hold->caller);
}

void DEV_Signal_Release(const DEV_SIGNAL_HOLD *hold)
{
    // A SIGINT that came while held is delivered inside this call, so none is lost.
    sigprocmask(SIG_SETMASK, &hold->caller, nullptr);
}

void DEV_Signal_Halt(void)
{
    for (;;) {
        // Returns after each handled signal that does not end the process; keep waiting.
        pause();
    }
}

void DEV_Print(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    fputs(text, stdout);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Line(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    puts(text);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Char(char c)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    putchar(c);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Error(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    perror(text);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Error_Text(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    fputs(text, stderr);
    DEV_Signal_Release(&hold);
}

void DEV_Signal_Hold_For_Good(void)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
}
