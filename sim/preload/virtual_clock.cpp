// The program's clocks in virtual time: which ones follow the board clock, and what they read.
#include "preload/virtual_clock.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/real_libc.h"
#include "preload/board_sleep.h"
#include "preload/signal_hold.h"

#include <cerrno>
#include <sys/time.h>

namespace {

bool counts_elapsed_time(clockid_t clock)
{
    switch (clock) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return true;
    default:
        return false;
    }
}

// The wall clocks; CLOCK_TAI equals CLOCK_REALTIME, as on a kernel whose TAI offset was never set.
bool is_wall_clock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_REALTIME_ALARM ||
           clock == CLOCK_TAI;
}

}  // namespace

bool virtual_clock_on(void)
{
    if (!__atomic_load_n(&board_setup_result.finished, __ATOMIC_ACQUIRE)) {
        SignalHold hold;  // a clock read before the library's constructor sets the board up
        board_setup();
    }
    return board_config()->virtual_time;
}

std::int64_t virtual_clock_ns(clockid_t clock)
{
    // The board clock stops at BOARD_CLOCK_MAX_NS, so the wall clock never passes the largest time there is.
    return is_wall_clock(clock) ? BOARD_CLOCK_WALL_EPOCH_NS + board_clock_now() : board_clock_now();
}

bool virtual_clock_follows(clockid_t clock)
{
    return (counts_elapsed_time(clock) || is_wall_clock(clock)) && virtual_clock_on();
}

int virtual_clock_read(clockid_t clock, struct timespec *now)
{
    if (!virtual_clock_follows(clock)) {
        return real_clock_gettime(clock, now) == 0 ? 0 : -errno;
    }
    *now = board_sleep_timespec(virtual_clock_ns(clock));
    return 0;
}

