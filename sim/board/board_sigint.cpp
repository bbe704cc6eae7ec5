// Raising SIGINT for --sigint-at and --sigint-at-message.
#include "board/board_sigint.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/trace.h"

#include <cerrno>
#include <csignal>

namespace {

bool moment_raised;
bool message_raised;
bool issue_raised;

// Marks the raise as done; false when it had been done already (by another thread).
bool claim(bool *raised)
{
    return !__atomic_exchange_n(raised, true, __ATOMIC_ACQ_REL);
}

bool sigint_would_interrupt(void)
{
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction action = {};
    sigaction(SIGINT, nullptr, &action);
    const bool has_handler = (action.sa_flags & SA_SIGINFO) != 0
                                 ? action.sa_sigaction != nullptr
                                 : action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    return has_handler && sigismember(&blocked, SIGINT) == 0;
}

// Traces and raises. Inside a board call, which holds the signals, the SIGINT stays pending until the
// call puts the program's mask back as it returns; outside one (a sleep) a SIGINT that is not blocked
// is delivered here, so its handler runs within the replaced call. A blocked one stays pending until
// the program lets it through.
bool raise_sigint(void)
{
    const int saved_errno = errno;
    trace_event("sigint");
    const bool interrupts = sigint_would_interrupt();
    raise(SIGINT);
    errno = saved_errno;
    return interrupts;
}

}  // namespace

bool board_sigint_moment_pending(void)
{
    return board_config()->sigint_at_set && !__atomic_load_n(&moment_raised, __ATOMIC_ACQUIRE);
}

std::int64_t board_sigint_moment_ns(void)
{
    return board_start_ns() + board_config()->sigint_at_ns;
}

bool board_sigint_raise_moment(void)
{
    return claim(&moment_raised) && raise_sigint();
}

void board_sigint_check_moment(void)
{
    if (board_sigint_moment_pending() && board_clock_now() >= board_sigint_moment_ns()) {
        board_sigint_raise_moment();
    }
}

void board_sigint_messages_passed(std::int64_t messages_done)
{
    const std::int64_t target = board_config()->sigint_at_message;
    if (target != 0 && messages_done >= target && claim(&message_raised)) {
        raise_sigint();
    }
}

bool board_sigint_at_issue_pending(void)
{
    return board_config()->sigint_at_issue && !__atomic_load_n(&issue_raised, __ATOMIC_ACQUIRE);
}

void board_sigint_raise_at_issue(void)
{
    if (board_config()->sigint_at_issue && claim(&issue_raised)) {
        raise_sigint();
    }
}
