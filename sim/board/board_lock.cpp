// A futex lock whose holder is known by thread id, so that a dead holder can be recognised.
#include "board/board_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t free_word = 0;
constexpr std::uint32_t waiters_bit = 0x80000000U;
// A transfer takes microseconds: a wait this long has the caller look at its file, and the holder
// checked for being alive.
constexpr long patience_ns = 20000000;

// The calling thread's kernel id, kept per thread (reset in a forked child, whose id is new).
__thread pid_t thread_id __attribute__((tls_model("initial-exec")));
bool fork_handler_set;

void forget_thread_id(void)
{
    thread_id = 0;
}

std::uint32_t own_id(void)
{
    if (thread_id == 0) {
        if (!__atomic_exchange_n(&fork_handler_set, true, __ATOMIC_ACQ_REL)) {
            pthread_atfork(nullptr, nullptr, forget_thread_id);
        }
        thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    }
    return static_cast<std::uint32_t>(thread_id);
}

// Sleeps while *word still holds expected, for at most the patience. 0 (woken, or the word changed
// before), or the errno value of a wait that ended otherwise.
int wait_on(std::uint32_t *word, std::uint32_t expected)
{
    const struct timespec timeout = {0, patience_ns};
    if (syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0) == 0) {
        return 0;
    }
    return errno == EAGAIN || errno == EINTR ? 0 : errno;
}

bool holder_is_gone(std::uint32_t word)
{
    const auto holder = static_cast<pid_t>(word & ~waiters_bit);
    return kill(holder, 0) != 0 && errno == ESRCH;
}

}  // namespace

int board_lock_take(std::uint32_t *word, bool (*still_wanted)(void))
{
    const std::uint32_t me = own_id();
    std::uint32_t seen = free_word;
    if (__atomic_compare_exchange_n(word, &seen, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return 0;
    }
    const int saved_errno = errno;
    int status = 0;
    for (;;) {
        if ((seen & ~waiters_bit) == me) {
            status = -EDEADLK;
            break;
        }
        // Once this thread has waited, it takes the lock with the waiters bit set, as another may
        // still be sleeping.
        if (seen == free_word) {
            if (__atomic_compare_exchange_n(word, &seen, me | waiters_bit, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                break;
            }
            continue;
        }
        if ((seen & waiters_bit) == 0 &&
            !__atomic_compare_exchange_n(word, &seen, seen | waiters_bit, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            continue;
        }
        const std::uint32_t waited_on = seen | waiters_bit;
        const int waited = wait_on(word, waited_on);
        if (waited == EFAULT) {
            status = -EFAULT;
            break;
        }
        if (waited == ETIMEDOUT) {
            if (!still_wanted()) {
                status = -EIO;
                break;
            }
            seen = waited_on;
            if (holder_is_gone(waited_on) &&
                __atomic_compare_exchange_n(word, &seen, me | waiters_bit, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                status = -EOWNERDEAD;
                break;
            }
        }
        seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    }
    errno = saved_errno;
    return status;
}

void board_lock_release(std::uint32_t *word)
{
    if ((__atomic_exchange_n(word, free_word, __ATOMIC_RELEASE) & waiters_bit) != 0) {
        const int saved_errno = errno;
        syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
        errno = saved_errno;
    }
}

std::uint32_t board_lock_held_value(void)
{
    return own_id() | waiters_bit;
}
