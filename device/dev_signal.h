// When SIGINT may run its handler: only while the program sleeps or halts.
//
// Both programs stop on SIGINT from a handler that prints, closes the bus and exits. None of that is
// async-signal-safe, so by POSIX it may only run while the interrupted code is itself in no unsafe
// function. The layer therefore holds SIGINT (sigprocmask) from start-up on and lets it through only
// around its pauses and its halt, which are nothing but plain sleeping system calls. The programs spend
// nearly all their time there, and their bus and print work in between takes microseconds, so a Ctrl-C
// still takes effect at once, and it can never cut a report line or a bus transfer in two.
#pragma once

// Holds SIGINT: from now on it stays pending except between DEV_Signal_Let_Through and the next hold,
// and inside the halt.
void DEV_Signal_Hold(void);
// Lets SIGINT through; one that is pending runs its handler inside this call. Only sleeps may follow
// until SIGINT is held again.
void DEV_Signal_Let_Through(void);
// Halts for good: waits for signals with SIGINT let through, and never returns.
[[noreturn]] void DEV_Signal_Halt(void);
