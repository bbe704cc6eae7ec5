// The program's signal handlers, each run behind a trampoline of the board. The kernel holds the
// trampoline, installed with the program's own mask and flags; the trampoline calls the program's
// handler at once outside a board call, and inside one notes the signal for the end of the call
// (board/signal_hold.h). Queries answer with the program's own handler and flags, never the
// trampoline. Synchronous signals (a fault of the running code: deferring one would only repeat the
// fault), SIGKILL, SIGSTOP and the C library's own signals go to the kernel as they are.
//
// Each function here is what the C library function of the same kind does, by the board's error
// rule: 0 or -errno.
#pragma once

#include <csignal>

// sigaction().
int signal_actions_change(int signal_number, const struct sigaction *action, struct sigaction *old_action);
// signal(), bsd_signal() and ssignal(): the handler with SA_RESTART (unless siginterrupt() said
// otherwise for the signal) and the signal itself held while it runs. *old gets the handler before.
int signal_actions_bsd(int signal_number, sighandler_t handler, sighandler_t *old);
// sysv_signal(): once (SA_RESETHAND), not held while it runs (SA_NODEFER), no restart.
int signal_actions_sysv(int signal_number, sighandler_t handler, sighandler_t *old);
// sigset(): SIG_HOLD blocks the signal; anything else sets the disposition and unblocks it. *old gets
// SIG_HOLD when the signal was blocked, else the handler before.
int signal_actions_sigset(int signal_number, sighandler_t disposition, sighandler_t *old);
// siginterrupt(): whether the signal ends system calls (no SA_RESTART), now and for later signal() calls.
int signal_actions_interrupt(int signal_number, bool interrupt);
