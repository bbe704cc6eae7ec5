// Blocking every signal that can arrive asynchronously. The synchronous ones (a fault of the board's
// own code) stay deliverable: blocked, they would kill the process without its handler.
#include "board/signal_hold.h"

#include <cerrno>

namespace {

constexpr int synchronous_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Built per call: the preload may run before this library's static initialisers.
sigset_t asynchronous_signals(void)
{
    sigset_t set;
    sigfillset(&set);
    for (const int signal_number : synchronous_signals) {
        sigdelset(&set, signal_number);
    }
    return set;
}

}  // namespace

SignalHold::SignalHold() : caller_mask_(), held_(true)
{
    const int saved_errno = errno;
    const sigset_t held = asynchronous_signals();
    sigprocmask(SIG_BLOCK, &held, &caller_mask_);
    errno = saved_errno;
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
    // A handler that runs here may change errno; the call's own errno is set after this returns.
    const int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
    errno = saved_errno;
}
