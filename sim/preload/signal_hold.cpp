// The calling thread's depth of board calls and the program's own mask, which the outermost call
// saves and puts back. Both are per thread, and no handler runs while they change (all is blocked).
#include "preload/signal_hold.h"

#include "board/board_lock.h"

#include <csignal>
#include <initializer_list>
#include <pthread.h>

namespace {

__thread int depth __attribute__((tls_model("initial-exec")));
__thread sigset_t program_mask __attribute__((tls_model("initial-exec")));

// Every signal but the faults of the running code; the C library keeps its own internal signals out
// of any set a program fills.
sigset_t held_signals(void)
{
    sigset_t held;
    sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&held, fault);
    }
    return held;
}

}  // namespace

bool signal_hold_active(void)
{
    return depth > 0;
}

SignalHold::SignalHold() : held_(true)
{
    if (depth++ == 0) {
        const sigset_t held = held_signals();
        pthread_sigmask(SIG_BLOCK, &held, &program_mask);
    }
}

SignalHold::~SignalHold()
{
    release();
}

void SignalHold::release()
{
    if (!held_) {
        return;
    }
    held_ = false;
    // The depth is down before the mask: a handler that runs at the restore, or leaves with
    // siglongjmp, finds this thread outside any board call.
    if (--depth == 0) {
        pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
    }
}

namespace {

// Whether a signal is pending that the program's own mask lets through.
bool program_would_take_one(void)
{
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&pending, signal_number) == 1 && sigismember(&program_mask, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void signal_hold_window(void)
{
    // Only the outermost call of the thread opens it: inside a handler's own board call the outer
    // call's mask is not this one's to give.
    if (depth != 1 || !program_would_take_one()) {
        return;
    }
    // Outside any board call while the signals come, as at the end of one: a handler that uses the
    // bus holds them itself, and one that leaves with siglongjmp takes nothing with it.
    depth = 0;
    pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
    const sigset_t held = held_signals();
    pthread_sigmask(SIG_BLOCK, &held, &program_mask);
    depth = 1;
}
