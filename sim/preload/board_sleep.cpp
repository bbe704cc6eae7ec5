// Virtual and real sleeps with the --sigint-at moment, and the arithmetic of the C library's sleep
// calls on top of them.
#include "preload/board_sleep.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/real_libc.h"
#include "preload/signal_hold.h"
#include "preload/virtual_clock.h"

#include <cerrno>
#include <climits>
#include <limits>

namespace {

constexpr long max_nanoseconds = BOARD_NS_PER_SECOND - 1;

// Publishes this thread's virtual clock to the board's, held as a board call is.
void share_step(void)
{
    if (!board_config()->virtual_time || board_clock_unshared_ns == 0) {
        return;
    }
    SignalHold hold;
    board_clock_share();
}

// A virtual sleep: this thread's clock moves on at once, the shared one a step at a time.
void sleep_virtually(std::int64_t ns)
{
    board_clock_advance(ns);
    if (board_clock_share_due()) {
        share_step();
    }
}

// Sleeps part of a sleep: 0, or -EINTR with *unslept_ns.
int sleep_part(std::int64_t ns, std::int64_t *unslept_ns)
{
    if (board_config()->virtual_time) {
        sleep_virtually(ns);
        return 0;
    }
    const struct timespec request = board_sleep_timespec(ns);
    struct timespec remaining = {};
    if (real_nanosleep(&request, &remaining) == 0) {
        return 0;
    }
    *unslept_ns = static_cast<std::int64_t>(remaining.tv_sec) * BOARD_NS_PER_SECOND + remaining.tv_nsec;
    return -errno;
}

bool valid_duration(std::int64_t seconds, long nanoseconds)
{
    return seconds >= 0 && nanoseconds >= 0 && nanoseconds <= max_nanoseconds;
}

std::int64_t ns_of(std::int64_t seconds, long nanoseconds)
{
    // Durations beyond the board clock's range are cut to it.
    constexpr std::int64_t max_seconds = INT64_MAX / BOARD_NS_PER_SECOND - 1;
    return (seconds > max_seconds ? max_seconds : seconds) * BOARD_NS_PER_SECOND + nanoseconds;
}

// The --sigint-at moment on the board clock as it was first asked for, or never. A sleep that ends
// before it cannot reach it; once it is raised, sleeps take the long way, which knows.
std::int64_t first_moment_ns(void)
{
    static std::int64_t moment = -1;
    if (moment < 0) {
        moment = board_sigint_moment_pending() ? board_sigint_moment_ns() : INT64_MAX;
    }
    return moment;
}

}  // namespace

struct timespec board_sleep_timespec(std::int64_t ns)
{
    // A 32-bit time_t ends in 2038: a later time reads as the last second it holds, never as a negative one.
    constexpr std::int64_t latest_seconds = std::numeric_limits<time_t>::max();
    struct timespec t = {};
    if (ns / BOARD_NS_PER_SECOND > latest_seconds) {
        t.tv_sec = static_cast<time_t>(latest_seconds);
        t.tv_nsec = max_nanoseconds;
        return t;
    }
    t.tv_sec = static_cast<time_t>(ns / BOARD_NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(ns % BOARD_NS_PER_SECOND);
    return t;
}

bool board_sleep_on_board_clock(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_REALTIME || clock == CLOCK_BOOTTIME || clock == CLOCK_TAI;
}

int board_sleep_on_clock(clockid_t clock, int flags, std::int64_t seconds, long nanoseconds, std::int64_t *unslept_ns)
{
    *unslept_ns = 0;
    if (!valid_duration(seconds, nanoseconds)) {
        return -EINVAL;
    }
    std::int64_t duration = ns_of(seconds, nanoseconds);
    if ((flags & TIMER_ABSTIME) != 0) {
        // The deadline is on the program's clock, which in virtual time is the board's.
        struct timespec now = {};
        const int read = virtual_clock_read(clock, &now);
        if (read != 0) {
            return read;
        }
        duration -= ns_of(now.tv_sec, now.tv_nsec);
        if (duration <= 0) {
            return 0;
        }
    }
    return board_sleep_ns(duration, unslept_ns);
}

unsigned int board_sleep_seconds(unsigned int seconds)
{
    std::int64_t unslept = 0;
    if (board_sleep_ns(static_cast<std::int64_t>(seconds) * BOARD_NS_PER_SECOND, &unslept) == 0) {
        return 0;
    }
    constexpr std::int64_t half_second = BOARD_NS_PER_SECOND / 2;
    return static_cast<unsigned int>((unslept + half_second) / BOARD_NS_PER_SECOND);
}

bool board_sleep_intercepts(void)
{
    return board_config()->virtual_time || board_sigint_moment_pending();
}

int board_sleep_ns(std::int64_t duration_ns, std::int64_t *unslept_ns)
{
    *unslept_ns = 0;
    // The programs' pauses are a thousand 1 ms sleeps each: in virtual time one that ends before the
    // --sigint-at moment only moves the clock on, and is kept to that.
    if (board_config()->virtual_time && duration_ns < first_moment_ns() - board_clock_now()) {
        sleep_virtually(duration_ns);
        return 0;
    }
    std::int64_t left = duration_ns;
    if (board_sigint_moment_pending()) {
        const std::int64_t until_moment = board_sigint_moment_ns() - board_clock_now();
        if (until_moment <= left) {
            const std::int64_t first = until_moment > 0 ? until_moment : 0;
            const int status = sleep_part(first, unslept_ns);
            if (status != 0) {
                *unslept_ns += left - first;
                return status;
            }
            left -= first;
            if (board_sigint_raise_moment()) {
                *unslept_ns = left;
                return -EINTR;
            }
        }
    }
    const int status = sleep_part(left, unslept_ns);
    return status;
}

void board_sleep_share_clock(void)
{
    SignalHold hold;
    share_step();
    board_state_save();
}
