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

bool is_fault(int signo)
{
    for (const int fault : fault_signals) {
        if (signo == fault) {
            return true;
        }
    }
    return false;
}

bool has_handler(int signo)
{
    struct sigaction action = {};
    sigaction(signo, nullptr, &action);
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// The signals that end a pause: those with a handler that the caller lets through. The others keep
// their effect unchanged (a default action that ends the process ends it in the pause as anywhere).
sigset_t pause_ending_signals(const sigset_t *caller)
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signo = 1; signo < NSIG; signo++) {
        if (sigismember(caller, signo) == 0 && !is_fault(signo) && has_handler(signo)) {
            sigaddset(&ending, signo);
        }
    }
    return ending;
}

// Whether one of them came while held: one system call, and no signal taken.
bool arrived(const sigset_t *ending)
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    sigset_t came;
    sigandset(&came, &pending, ending);
    return sigisemptyset(&came) == 0;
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
    sigset_t caller;
    pthread_sigmask(SIG_SETMASK, nullptr, &caller);
    const sigset_t ending = pause_ending_signals(&caller);
    const bool watching = sigisemptyset(&ending) == 0;
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    for (std::uint32_t step = 0; step < ms; step++) {
        if (watching && arrived(&ending)) {
            break;
        }
        // A handler installed meanwhile for a signal that is not held cuts a step short.
        if (usleep(pause_step_us) != 0 && errno == EINTR) {
            break;
        }
    }
    // What came is delivered here, its handler run before the pause returns.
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
