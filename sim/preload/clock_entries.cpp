// clock_gettime, gettimeofday, time and timespec_get (and their 64-bit-time twins), replaced so that a program in virtual time sees
// the board clock that its sleeps move on. The C library's own internal readings (inside its timers
// and timed waits) reach the kernel directly and stay on the host's time.
#include "preload/virtual_clock.h"

#include "board/real_libc.h"
#include "preload/board_sleep.h"
#include "preload/time64.h"
#include "chips/time_units.h"

#include <cerrno>
#include <limits>
#include <sys/time.h>

// C linkage keeps the plain C names, and default visibility exports them even when the library is
// built with hidden symbols; without both, a program's calls would still bind to the C library.
#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int64_t ns_per_us = 1000;

// One wall clock reading in nanoseconds, which the entries without a clock argument cut down to
// their own units, so that they differ by truncation and not by source.
std::int64_t wall_ns(void)
{
    return virtual_clock_ns(CLOCK_REALTIME);
}

// The wall clock's whole seconds in a time_t: a 32-bit one, which ends in 2038, holds at its last
// second, as the clock itself holds at its own end, never wrapping to a negative time.
time_t wall_seconds(void)
{
    constexpr std::int64_t latest = std::numeric_limits<time_t>::max();
    const std::int64_t seconds = wall_ns() / BOARD_NS_PER_SECOND;
    return static_cast<time_t>(seconds < latest ? seconds : latest);
}

}  // namespace

BOARDSIM_EXPORT int clock_gettime(clockid_t clock, struct timespec *now) __THROW
{
    // The choice is made per clock here, not by virtual_clock_on as in gettimeofday or time: a
    // clock that virtual_clock_follows turns down is read from the host.
    if (!virtual_clock_follows(clock)) {
        return real_clock_gettime(clock, now);
    }
    return virtual_clock_read(clock, now);
}

BOARDSIM_EXPORT int gettimeofday(struct timeval *now, void *zone) __THROW
{
    static void *slot;
    auto *host = reinterpret_cast<int (*)(struct timeval *, void *)>(real_libc_lookup(&slot, "gettimeofday"));
    if (!virtual_clock_on()) {
        return host == nullptr ? -1 : host(now, zone);
    }
    // The time zone (obsolete, all zeros on Linux) still comes from the host.
    if (zone != nullptr && host != nullptr && host(nullptr, zone) != 0) {
        return -1;
    }
    const struct timespec wall = board_sleep_timespec(wall_ns());
    now->tv_sec = wall.tv_sec;
    now->tv_usec = static_cast<suseconds_t>(wall.tv_nsec / ns_per_us);
    return 0;
}

BOARDSIM_EXPORT time_t time(time_t *now) __THROW
{
    if (!virtual_clock_on()) {
        static void *slot;
        auto *host = reinterpret_cast<time_t (*)(time_t *)>(real_libc_lookup(&slot, "time"));
        return host == nullptr ? static_cast<time_t>(-1) : host(now);
    }
    const time_t seconds = wall_seconds();
    if (now != nullptr) {
        *now = seconds;
    }
    return seconds;
}

BOARDSIM_EXPORT int timespec_get(struct timespec *now, int base) __THROW
{
    if (base != TIME_UTC || !virtual_clock_on()) {
        static void *slot;
        auto *host = reinterpret_cast<int (*)(struct timespec *, int)>(real_libc_lookup(&slot, "timespec_get"));
        return host == nullptr ? 0 : host(now, base);
    }
    *now = board_sleep_timespec(wall_ns());
    return base;
}

#ifdef BOARDSIM_TIME64_ENTRIES
// 32-bit glibc with 64-bit time: programs built with _TIME_BITS=64 call these instead.
BOARDSIM_EXPORT int __clock_gettime64(clockid_t clock, Timespec64 *now);
BOARDSIM_EXPORT int __gettimeofday64(Timeval64 *now, void *zone);
BOARDSIM_EXPORT std::int64_t __time64(std::int64_t *now);
BOARDSIM_EXPORT int __timespec_get64(Timespec64 *now, int base);

BOARDSIM_EXPORT int __clock_gettime64(clockid_t clock, Timespec64 *now)
{
    if (!virtual_clock_follows(clock)) {
        static void *slot;
        auto *host = reinterpret_cast<int (*)(clockid_t, Timespec64 *)>(real_libc_lookup(&slot, "__clock_gettime64"));
        if (host == nullptr) {
            // No host function ran that could have set errno, so it is set here.
            errno = ENOSYS;
            return -1;
        }
        return host(clock, now);
    }
    // Split by hand from the nanoseconds, since virtual_clock_read fills a struct timespec and not
    // a Timespec64. The remainder is below 1000000000 and so fits the 32-bit field.
    const std::int64_t ns = virtual_clock_ns(clock);
    *now = Timespec64{ns / BOARD_NS_PER_SECOND, static_cast<std::int32_t>(ns % BOARD_NS_PER_SECOND), 0};
    return 0;
}

BOARDSIM_EXPORT int __gettimeofday64(Timeval64 *now, void *zone)
{
    if (!virtual_clock_on()) {
        static void *slot;
        auto *host = reinterpret_cast<int (*)(Timeval64 *, void *)>(real_libc_lookup(&slot, "__gettimeofday64"));
        if (host == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return host(now, zone);
    }
    // With a null now the clock is not read and the call still succeeds.
    if (now != nullptr) {
        const std::int64_t ns = wall_ns();
        *now = Timeval64{ns / BOARD_NS_PER_SECOND, ns % BOARD_NS_PER_SECOND / ns_per_us};
    }
    return 0;
}

BOARDSIM_EXPORT std::int64_t __time64(std::int64_t *now)
{
    if (!virtual_clock_on()) {
        static void *slot;
        auto *host = reinterpret_cast<std::int64_t (*)(std::int64_t *)>(real_libc_lookup(&slot, "__time64"));
        return host == nullptr ? -1 : host(now);
    }
    const std::int64_t seconds = wall_ns() / BOARD_NS_PER_SECOND;
    if (now != nullptr) {
        *now = seconds;
    }
    return seconds;
}

BOARDSIM_EXPORT int __timespec_get64(Timespec64 *now, int base)
{
    if (base != TIME_UTC || !virtual_clock_on()) {
        static void *slot;
        auto *host = reinterpret_cast<int (*)(Timespec64 *, int)>(real_libc_lookup(&slot, "__timespec_get64"));
        return host == nullptr ? 0 : host(now, base);
    }
    const std::int64_t ns = wall_ns();
    *now = Timespec64{ns / BOARD_NS_PER_SECOND, static_cast<std::int32_t>(ns % BOARD_NS_PER_SECOND), 0};
    return base;
}
#endif
