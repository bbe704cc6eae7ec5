// A write bounded by a timer of the thread's own, with the SIGPIPE of that write taken back.
#include "dev_bounded_write.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

struct WriteBound {
    timer_t timer;
    int signo;
    struct sigaction before;
};

struct SigpipeHold {
    sigset_t before;
    bool pending_before;  // a SIGPIPE that was already there is not the words' own, and stays
};

sigset_t only(int signo)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    return set;
}

// Takes a pending signo of this thread's or the process's, without running any action for it.
void take_pending(int signo)
{
    const sigset_t set = only(signo);
    const timespec now = {0, 0};
    while (sigtimedwait(&set, nullptr, &now) == signo) {
    }
}

void hold_sigpipe(SigpipeHold *hold)
{
    const sigset_t pipe = only(SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &hold->before);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    hold->pending_before = sigismember(&pending, SIGPIPE) == 1;
}

void release_sigpipe(const SigpipeHold *hold)
{
    if (!hold->pending_before) {
        take_pending(SIGPIPE);
    }
    pthread_sigmask(SIG_SETMASK, &hold->before, nullptr);
}

void deadline_passed(int signo)
{
    (void)signo;
}

bool unused_by_program(int signo, const sigset_t *mask, const sigset_t *pending)
{
    struct sigaction action = {};
    return sigaction(signo, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_DFL && sigismember(mask, signo) == 0 && sigismember(pending, signo) == 0;
}

// The highest real-time signal that the program does not use, or 0.
int unused_signal(void)
{
    sigset_t mask;
    sigset_t pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigemptyset(&pending);
    sigpending(&pending);
    for (int signo = SIGRTMAX; signo >= SIGRTMIN; signo--) {
        if (unused_by_program(signo, &mask, &pending)) {
            return signo;
        }
    }
    return 0;
}

// Arms a timer that interrupts this thread's blocking calls bound_ns from now. False when none can be had.
bool arm(WriteBound *bound, long bound_ns)
{
    bound->signo = unused_signal();
    if (bound->signo == 0) {
        return false;
    }
    struct sigaction interrupt = {};
    interrupt.sa_handler = deadline_passed;
    sigemptyset(&interrupt.sa_mask);
    sigaction(bound->signo, &interrupt, &bound->before);
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = bound->signo;
    event._sigev_un._tid = gettid();  // the C library names no field for SIGEV_THREAD_ID's thread
    itimerspec once = {};
    once.it_value.tv_nsec = bound_ns;
    if (timer_create(CLOCK_MONOTONIC, &event, &bound->timer) != 0) {
        sigaction(bound->signo, &bound->before, nullptr);
        return false;
    }
    timer_settime(bound->timer, 0, &once, nullptr);
    return true;
}

// Deletes the timer and puts the signal's action back; a signal of the timer's still pending would meet
// that action (the default one ends the process), so it is taken first.
void disarm(const WriteBound *bound)
{
    timer_delete(bound->timer);
    const sigset_t own = only(bound->signo);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &own, &before);
    take_pending(bound->signo);
    sigaction(bound->signo, &bound->before, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Without a timer: whether stream's descriptor has room within bound_ns (or would fail at once, which
// does not block either), as long as no handled signal cuts the wait short.
bool room_within(FILE *stream, long bound_ns)
{
    pollfd out{fileno(stream), POLLOUT, 0};
    const timespec bound = {0, bound_ns};
    return out.fd < 0 || ppoll(&out, 1, &bound, nullptr) != 0;
}

}  // namespace

void DEV_Bounded_Print(FILE *stream, void (*print)(const char *), const char *text, long bound_ns)
{
    const int saved_errno = errno;
    SigpipeHold sigpipe{};
    hold_sigpipe(&sigpipe);
    WriteBound bound{};
    const bool bounded = arm(&bound, bound_ns);
    if (bounded || room_within(stream, bound_ns)) {
        errno = saved_errno;  // a perror names the caller's error, not one of the bound's own calls
        print(text);
        fflush(stream);
    } else {
        __fpurge(stream);  // what it holds could only be written by waiting for the reader
    }
    if (bounded) {
        disarm(&bound);
    }
    release_sigpipe(&sigpipe);
    errno = saved_errno;
}
