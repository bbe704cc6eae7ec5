// When SIGINT may run its handler: everywhere but inside stdio.
//
// Both programs stop on SIGINT from a handler that prints the stop text, closes the bus and exits. Those
// calls are safe in a handler only if the code it interrupted was not itself inside stdio (or exit),
// whose buffers and locks the handler would then find half-changed. So SIGINT is held (sigprocmask) for
// exactly the stretches that use stdio, in the layer and in the programs' report printing (and for the
// instant in which the bus descriptor is put on record), and is let through everywhere else: bus
// transfers, the open and read of /etc/issue, the pauses and the halt. A bus message itself is never
// cut, since the kernel delivers a signal only when the read() or write() returns.
//
// A hold keeps the caller's mask and a release puts that mask back, so every layer call leaves SIGINT as
// its caller had it: the layer never lets through a signal that the caller blocked.
#pragma once

#include <csignal>

// The signal mask from before a hold.
struct DEV_SIGNAL_HOLD {
    sigset_t caller;
};

// Holds SIGINT, keeping the mask from before in *hold.
void DEV_Signal_Hold(DEV_SIGNAL_HOLD *hold);
// Puts back the mask kept by DEV_Signal_Hold; a SIGINT that came meanwhile runs its handler in here.
void DEV_Signal_Release(const DEV_SIGNAL_HOLD *hold);
// Halts for good: waits for signals with the caller's mask, and never returns.
[[noreturn]] void DEV_Signal_Halt(void);

// The layer's console output, each call with SIGINT held around it: fputs to standard output, puts,
// putchar, perror, and fputs to standard error.
void DEV_Print(const char *text);
void DEV_Print_Line(const char *text);
void DEV_Print_Char(char c);
void DEV_Print_Error(const char *text);
void DEV_Print_Error_Text(const char *text);
// Holds SIGINT for the rest of the process, for a fatal end: its messages and exit(), which flushes
// stdio and runs the exit handlers, must not be interrupted by the stop handler.
void DEV_Signal_Hold_For_Good(void);
