// Virtual and real sleeps with the --sigint-at moment.
#include "preload/board_sleep.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/real_libc.h"

#include <cerrno>
#include <ctime>

namespace {

struct timespec timespec_of(std::int64_t ns)
{
    struct timespec t = {};
    t.tv_sec = static_cast<time_t>(ns / BOARD_NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(ns % BOARD_NS_PER_SECOND);
    return t;
}

// Sleeps part of a sleep: 0, or EINTR with *unslept_ns.
int sleep_part(std::int64_t ns, std::int64_t *unslept_ns)
{
    if (board_config()->virtual_time) {
        board_clock_advance(ns);
        return 0;
    }
    const struct timespec request = timespec_of(ns);
    struct timespec remaining = {};
    if (real_nanosleep(&request, &remaining) == 0) {
        return 0;
    }
    *unslept_ns = static_cast<std::int64_t>(remaining.tv_sec) * BOARD_NS_PER_SECOND + remaining.tv_nsec;
    return errno;
}

}  // namespace

bool board_sleep_intercepts(void)
{
    return board_config()->virtual_time || board_sigint_moment_pending();
}

int board_sleep_ns(std::int64_t duration_ns, std::int64_t *unslept_ns)
{
    *unslept_ns = 0;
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
                return EINTR;
            }
        }
    }
    const int status = sleep_part(left, unslept_ns);
    return status;
}
