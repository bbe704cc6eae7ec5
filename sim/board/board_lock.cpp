// The board's lock on the C library's robust mutexes, waited for in slices of the host's clock.
#include "board/board_lock.h"

#include "board/real_libc.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr std::int64_t ns_per_second = 1000000000;
// A wait is cut into slices this long, so that the caller can act between them.
constexpr std::int64_t slice_ns = 10000000;
// A transfer holds the lock for microseconds: a wait this long has the caller asked after each slice.
constexpr std::int64_t patience_ns = 20000000;
// The Pi's i2c-bcm2835 gives up on a transfer after one second.
constexpr std::int64_t adapter_timeout_ns = ns_per_second;

std::int64_t host_ns(void)
{
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_second + now.tv_nsec;
}

// Waits for the lock until the adapter's timeout; the errno value of the last slice, negated.
int wait_for(pthread_mutex_t *lock, bool (*still_wanted)(void))
{
    const std::int64_t start = host_ns();
    for (;;) {
        const std::int64_t now = host_ns();
        const std::int64_t waited = now - start;
        if (waited >= adapter_timeout_ns) {
            return -ETIMEDOUT;
        }
        if (waited >= patience_ns && !still_wanted()) {
            return -EIO;
        }
        const std::int64_t left = adapter_timeout_ns - waited;
        const std::int64_t until = now + (left < slice_ns ? left : slice_ns);
        const struct timespec deadline = {static_cast<time_t>(until / ns_per_second), static_cast<long>(until % ns_per_second)};
        const int result = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
        if (result != ETIMEDOUT) {
            return -result;
        }
    }
}

}  // namespace

int board_lock_init(pthread_mutex_t *lock)
{
    pthread_mutexattr_t attributes;
    int result = pthread_mutexattr_init(&attributes);
    if (result != 0) {
        return -result;
    }
    result = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (result == 0) {
        result = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    }
    if (result == 0) {
        result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    }
    if (result == 0) {
        result = pthread_mutex_init(lock, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return -result;
}

int board_lock_take(pthread_mutex_t *lock, bool (*still_wanted)(void))
{
    const int saved_errno = errno;
    // A free lock is taken without a system call or a look at the clock.
    int status = -pthread_mutex_trylock(lock);
    if (status == -EBUSY) {
        status = wait_for(lock, still_wanted);
    }
    if (status == -EOWNERDEAD) {
        // The holder died inside a transfer, which leaves the chips as a transfer cut short between two
        // messages would: each message is stored whole (bus.cpp).
        pthread_mutex_consistent(lock);
    }
    errno = saved_errno;
    return status;
}

void board_lock_release(pthread_mutex_t *lock)
{
    const int saved_errno = errno;
    pthread_mutex_unlock(lock);
    errno = saved_errno;
}
