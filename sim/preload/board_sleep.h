// Sleeps on the board clock. In virtual time a sleep returns at once and moves the board clock on;
// in real time it sleeps on the host. Either way a --sigint-at moment inside the sleep ends it there.
// Unlike bus calls, sleeps hold no signal: one ends them early with EINTR, as in the kernel.
#pragma once

#include <cstdint>
#include <ctime>

// Whether sleeps need the board at all; when not, the replaced sleep calls go straight to the C library.
bool board_sleep_intercepts(void);
// Whether sleeps on clock are sleeps on the board clock (the clocks that count elapsed time).
bool board_sleep_on_board_clock(clockid_t clock);
// Sleeps duration_ns. Returns 0, or -EINTR with *unslept_ns set when a signal cut the sleep short.
int board_sleep_ns(std::int64_t duration_ns, std::int64_t *unslept_ns);
// A relative or, with TIMER_ABSTIME in flags, absolute sleep on clock, as clock_nanosleep: 0, -EINVAL
// for a bad duration, or -EINTR with *unslept_ns.
int board_sleep_on_clock(clockid_t clock, int flags, std::int64_t seconds, long nanoseconds, std::int64_t *unslept_ns);
// sleep(): 0, or the seconds left when a signal cut it short, rounded as the C library rounds them.
unsigned int board_sleep_seconds(unsigned int seconds);
struct timespec board_sleep_timespec(std::int64_t ns);
// At exit and before an exec: publishes this thread's virtual clock to the board's (board_clock.h) and
// saves the board into its state file (board_state_save), with the signals held as in a board call.
void board_sleep_share_clock(void);
