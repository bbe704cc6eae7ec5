// When SIGINT may run its handler: only while the program sleeps or halts.
//
// Both programs stop on SIGINT from a handler that prints, closes the bus and exits. None of that is
// async-signal-safe, so by POSIX it may only run while the interrupted code is itself in no unsafe
// function. The layer therefore holds SIGINT (sigprocmask) from start-up on and lets it through only
// around its sleeps and its halt, which are all plain system calls. The pauses are made of 1 ms sleeps
// and every report's bus and print work takes microseconds, so a Ctrl-C still takes effect within about
// a millisecond, and it can never cut a report line or a bus transfer in two.
#pragma once

#include <cstdint>

// Holds SIGINT: from now on it stays pending except inside the two calls below.
void DEV_Signal_Hold(void);
// Sleeps the given microseconds with SIGINT let through; a pending SIGINT runs its handler at once.
void DEV_Signal_Sleep_us(std::uint32_t usec);
// Halts for good: waits for signals with SIGINT let through, and never returns.
[[noreturn]] void DEV_Signal_Halt(void);
