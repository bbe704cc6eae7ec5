// When SIGINT may run its handler: everywhere but inside stdio.
//
// Both programs stop on SIGINT from a handler that prints the stop text, closes the bus and exits. Those
// calls are safe in a handler only if the code it interrupted was not itself inside stdio (or exit),
// whose buffers and locks the handler would then find half-changed. So SIGINT is held for exactly the
// stretches that use stdio, in the layer and in the programs' report printing (and for the instant in
// which the bus descriptor is put on record), and is let through everywhere else: bus transfers, the
// open and read of /etc/issue, the pauses, the halt and the waits for room in a full standard output
// (dev_output.h). A bus message itself is never cut, since the kernel delivers a signal only when the
// read() or write() returns.
//
// A hold keeps the calling thread's mask and a release puts that mask back, so every layer call leaves
// SIGINT as its caller had it: the layer never lets through a signal that the caller blocked. Masks are
// per thread (pthread_sigmask), and so is every record of one.
#pragma once

#include <csignal>

// The calling thread's signal mask from before a hold.
struct DEV_SIGNAL_HOLD {
    sigset_t caller;
};

// Holds SIGINT in the calling thread, keeping its mask from before in *hold.
void DEV_Signal_Hold(DEV_SIGNAL_HOLD *hold);
// Puts back the mask kept by DEV_Signal_Hold; a SIGINT that came meanwhile runs its handler in here.
void DEV_Signal_Release(const DEV_SIGNAL_HOLD *hold);
// Halts for good: waits for signals with the caller's mask, and never returns.
[[noreturn]] void DEV_Signal_Halt(void);
