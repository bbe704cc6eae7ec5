// A pause that ends at a handled signal without a race, and a wait that no signal shortens.
#include "dev_wait.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr useconds_t pause_step_us = 1000;
constexpr std::uint32_t ms_per_s = 1000;
constexpr long ns_per_ms = 1000L * 1000;
constexpr long ns_per_s = ms_per_s * ns_per_ms;

// Signals raised by a fault of the running code: the kernel kills a process that has them blocked, so
// they are never held.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

sigset_t holdable_signals(void)
{
    sigset_t all;
    sigfillset(&all);
    for (const int fault : fault_signals) {
        sigdelset(&all, fault);
    }
    return all;
}

bool has_handler(int signo)
{
    struct sigaction action = {};
    sigaction(signo, nullptr, &action);
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Lets through the signals that came while held and that the caller does not block: their handlers run
// here, and one whose default action ends the process ends it here, as it would have in a sleep. True
// when one of them had a handler.
bool let_through_arrivals(const sigset_t *caller, const sigset_t *held)
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool arrived = false;
    bool handled = false;
    for (int signo = 1; signo < NSIG; signo++) {
        if (sigismember(&pending, signo) == 1 && sigismember(caller, signo) == 0) {
            arrived = true;
            handled = handled || has_handler(signo);
        }
    }
    if (arrived) {
        pthread_sigmask(SIG_SETMASK, caller, nullptr);
        pthread_sigmask(SIG_BLOCK, held, nullptr);
    }
    return handled;
}

timespec deadline_after(std::uint32_t ms)
{
    timespec deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / ms_per_s);
    deadline.tv_nsec += static_cast<long>(ms % ms_per_s) * ns_per_ms;
    if (deadline.tv_nsec >= ns_per_s) {
        deadline.tv_sec++;
        deadline.tv_nsec -= ns_per_s;
    }
    return deadline;
}

}  // namespace

void DEV_Wait_Pause(std::uint32_t ms)
{
    if (ms == 0) {
        return;
    }
    const int saved_errno = errno;
    const sigset_t held = holdable_signals();
    sigset_t caller;
    pthread_sigmask(SIG_BLOCK, &held, &caller);
    for (std::uint32_t step = 0; step < ms; step++) {
        if (let_through_arrivals(&caller, &held)) {
            break;
        }
        usleep(pause_step_us);
    }
    // What came during the last step is delivered here.
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    errno = saved_errno;
}

void DEV_Wait_Full(std::uint32_t ms)
{
    const int saved_errno = errno;
    const timespec deadline = deadline_after(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    errno = saved_errno;
}
