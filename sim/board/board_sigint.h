// SIGINT raised by the board itself at a chosen moment of the board clock (--sigint-at), inside a
// chosen bus message (--sigint-at-message) or inside the first read of the issue file
// (--sigint-at-issue), once per process, so tests can stop a program at an exact point of its run.
// Each raise is traced as "sigint". Inside a bus message (where the preload holds the signals) the
// SIGINT is delivered when the call returns, as the kernel delivers one, whatever its disposition.
#pragma once

#include <cstdint>

// Whether a --sigint-at moment is still to come (or has passed unraised) in this process.
bool board_sigint_moment_pending(void);
// The board time of that moment.
std::int64_t board_sigint_moment_ns(void);
// Raises the --sigint-at SIGINT now. True when it interrupts a sleep the way a real signal would: a
// handler is installed and SIGINT is not blocked (the handler has then run and returned).
bool board_sigint_raise_moment(void);
// For a bus transfer: raises the --sigint-at SIGINT if its moment has passed.
void board_sigint_check_moment(void);
// After a bus transaction, with the messages of this process so far: raises the --sigint-at-message
// SIGINT once that count has reached its number.
void board_sigint_messages_passed(std::int64_t messages_done);
// Whether a --sigint-at-issue SIGINT is still to come in this process.
bool board_sigint_at_issue_pending(void);
// Raises the --sigint-at-issue SIGINT, the first time only.
void board_sigint_raise_at_issue(void);
