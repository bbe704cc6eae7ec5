// The table of the program's handlers behind the trampolines. It is written only under a lock, with
// every signal blocked in the writing thread (setting a handler is rare; the bus calls are what must
// be cheap), and read by the trampolines of any thread through a sequence count.
#include "preload/signal_actions.h"

#include "board/real_libc.h"
#include "board/signal_hold.h"

#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Faults of the running code: the handler must run at once, a deferred one would fault again.
constexpr int synchronous_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// The C library's own signals (thread cancellation and set*id): its sigaction refuses them.
constexpr int first_libc_signal = 32;
constexpr int last_libc_signal = 33;

// What the program set for one signal. handler is sa_handler or sa_sigaction, as its SA_SIGINFO says.
struct ProgramAction {
    unsigned sequence;  // odd while it changes
    void *handler;
    int flags;
    bool behind_trampoline;  // the last action set was a handler, and the kernel got the trampoline
};

ProgramAction actions[SIGNAL_HOLD_KERNEL_SIGNALS + 1];
int table_lock;
bool fork_handler_set;
// Signals that siginterrupt() made interrupting, bit number - 1 (the C library's own set is private).
std::uint64_t interrupting;

bool deferrable(int signal_number)
{
    if (signal_number < 1 || signal_number > SIGNAL_HOLD_KERNEL_SIGNALS || signal_number == SIGKILL || signal_number == SIGSTOP ||
        (signal_number >= first_libc_signal && signal_number <= last_libc_signal)) {
        return false;
    }
    for (const int synchronous : synchronous_signals) {
        if (signal_number == synchronous) {
            return false;
        }
    }
    return true;
}

bool has_handler(const struct sigaction &action)
{
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

struct ActionCopy {
    void *handler;
    int flags;
    bool behind_trampoline;
};

// A consistent copy; a writer is never interrupted by this thread's own signals, so the wait is short.
ActionCopy read_action(int signal_number)
{
    const ProgramAction &entry = actions[signal_number];
    for (;;) {
        const unsigned before = __atomic_load_n(&entry.sequence, __ATOMIC_ACQUIRE);
        ActionCopy copy{__atomic_load_n(&entry.handler, __ATOMIC_RELAXED), __atomic_load_n(&entry.flags, __ATOMIC_RELAXED),
                        __atomic_load_n(&entry.behind_trampoline, __ATOMIC_RELAXED)};
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if ((before & 1U) == 0 && __atomic_load_n(&entry.sequence, __ATOMIC_RELAXED) == before) {
            return copy;
        }
    }
}

void write_action(int signal_number, const ActionCopy &copy)
{
    ProgramAction &entry = actions[signal_number];
    const unsigned before = __atomic_load_n(&entry.sequence, __ATOMIC_RELAXED);
    __atomic_store_n(&entry.sequence, before + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    __atomic_store_n(&entry.handler, copy.handler, __ATOMIC_RELAXED);
    __atomic_store_n(&entry.flags, copy.flags, __ATOMIC_RELAXED);
    __atomic_store_n(&entry.behind_trampoline, copy.behind_trampoline, __ATOMIC_RELAXED);
    __atomic_store_n(&entry.sequence, before + 2, __ATOMIC_RELEASE);
}

void trampoline(int signal_number, siginfo_t *info, void *context);

bool is_trampoline(const struct sigaction &action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == trampoline;
}

// The kernel reset a once-only handler (SA_RESETHAND) as it entered the trampoline: put the
// trampoline back, with the mask and flags that the kernel kept, so that the signal sent again at the
// end of the call (or another one meanwhile) still reaches the program's handler once.
void rearm(int signal_number)
{
    struct sigaction now = {};
    if (real_sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
        now.sa_sigaction = trampoline;
        now.sa_flags |= SA_SIGINFO;
        real_sigaction(signal_number, &now, nullptr);
    }
}

void trampoline(int signal_number, siginfo_t *info, void *context)
{
    const ActionCopy action = read_action(signal_number);
    if (signal_hold_inside()) {
        const int saved_errno = errno;
        signal_hold_defer(signal_number, info);
        if ((action.flags & SA_RESETHAND) != 0) {
            rearm(signal_number);
        }
        errno = saved_errno;
        return;
    }
    if (!action.behind_trampoline) {
        // Another thread set a new disposition as this signal came: it applies. Should the kernel still
        // hold the trampoline (an old action put back behind the table's back, as the C library's
        // system() does), the table's disposition is given to it first, or the signal would come back
        // here for ever.
        const int saved_errno = errno;
        struct sigaction now = {};
        if (real_sigaction(signal_number, nullptr, &now) == 0 && is_trampoline(now)) {
            now.sa_handler = reinterpret_cast<sighandler_t>(action.handler);
            now.sa_flags = action.flags & ~SA_SIGINFO;
            real_sigaction(signal_number, &now, nullptr);
        }
        signal_hold_send(signal_number, info);
        errno = saved_errno;
        return;
    }
    if ((action.flags & SA_SIGINFO) != 0) {
        reinterpret_cast<void (*)(int, siginfo_t *, void *)>(action.handler)(signal_number, info, context);
    } else {
        reinterpret_cast<void (*)(int)>(action.handler)(signal_number);
    }
}

// The action as the program would see it without the board: its own handler and SA_SIGINFO in place
// of the trampoline's; otherwise (default, ignored, or set behind the board's back) as it is.
void program_view(const struct sigaction &kernel, const ActionCopy &program, struct sigaction *view)
{
    *view = kernel;
    if (is_trampoline(kernel) || (program.behind_trampoline && kernel.sa_handler == SIG_DFL)) {
        view->sa_flags = (kernel.sa_flags & ~SA_SIGINFO) | (program.flags & SA_SIGINFO);
        if (is_trampoline(kernel)) {
            view->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t *, void *)>(program.handler);
        }
    }
}

void forget_lock(void)
{
    __atomic_store_n(&table_lock, 0, __ATOMIC_RELAXED);
}

// Every signal blocked in this thread and the table locked, for one change of the table and the
// kernel's disposition together.
class TableLock {
public:
    TableLock()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &caller_mask_);
        if (!__atomic_exchange_n(&fork_handler_set, true, __ATOMIC_ACQ_REL)) {
            pthread_atfork(nullptr, nullptr, forget_lock);  // a fork by another thread may copy it held
        }
        while (__atomic_exchange_n(&table_lock, 1, __ATOMIC_ACQUIRE) != 0) {
            sched_yield();
        }
    }
    ~TableLock()
    {
        __atomic_store_n(&table_lock, 0, __ATOMIC_RELEASE);
        pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

private:
    sigset_t caller_mask_{};
};

int change_locked(int signal_number, const struct sigaction *action, struct sigaction *old_action)
{
    const ActionCopy before = read_action(signal_number);
    struct sigaction kernel_old = {};
    int status = 0;
    if (action != nullptr && has_handler(*action)) {
        struct sigaction installed = *action;
        installed.sa_sigaction = trampoline;
        installed.sa_flags = action->sa_flags | SA_SIGINFO;
        // The table first: the trampoline may run as soon as the kernel has it.
        write_action(signal_number, ActionCopy{reinterpret_cast<void *>(action->sa_handler), action->sa_flags, true});
        status = real_sigaction(signal_number, &installed, &kernel_old) == 0 ? 0 : -errno;
        if (status != 0) {
            write_action(signal_number, before);
        }
    } else {
        status = real_sigaction(signal_number, action, &kernel_old) == 0 ? 0 : -errno;
        if (status == 0 && action != nullptr) {
            // SIG_DFL or SIG_IGN, kept for a trampoline that the kernel may still hold.
            write_action(signal_number, ActionCopy{reinterpret_cast<void *>(action->sa_handler), action->sa_flags, false});
        }
    }
    if (status == 0 && old_action != nullptr) {
        program_view(kernel_old, before, old_action);
    }
    return status;
}

int with_handler(int signal_number, sighandler_t handler, sigset_t mask, int flags, sighandler_t *old)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    struct sigaction before = {};
    const int status = signal_actions_change(signal_number, &action, &before);
    if (status == 0 && old != nullptr) {
        *old = before.sa_handler;
    }
    return status;
}

bool valid_for_signal(int signal_number, sighandler_t handler)
{
    return handler != SIG_ERR && signal_number >= 1 && signal_number < NSIG;
}

}  // namespace

int signal_actions_change(int signal_number, const struct sigaction *action, struct sigaction *old_action)
{
    if (!deferrable(signal_number)) {
        return real_sigaction(signal_number, action, old_action) == 0 ? 0 : -errno;
    }
    const int saved_errno = errno;
    int status = 0;
    {
        TableLock lock;
        status = change_locked(signal_number, action, old_action);
    }
    errno = saved_errno;
    return status;
}

int signal_actions_bsd(int signal_number, sighandler_t handler, sighandler_t *old)
{
    if (!valid_for_signal(signal_number, handler)) {
        return -EINVAL;
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal_number);
    const bool interrupts = signal_number <= SIGNAL_HOLD_KERNEL_SIGNALS &&
                            (__atomic_load_n(&interrupting, __ATOMIC_RELAXED) & signal_hold_bit(signal_number)) != 0;
    return with_handler(signal_number, handler, mask, interrupts ? 0 : SA_RESTART, old);
}

int signal_actions_sysv(int signal_number, sighandler_t handler, sighandler_t *old)
{
    if (!valid_for_signal(signal_number, handler)) {
        return -EINVAL;
    }
    sigset_t mask;
    sigemptyset(&mask);
    return with_handler(signal_number, handler, mask, SA_RESETHAND | SA_NODEFER, old);
}

int signal_actions_sigset(int signal_number, sighandler_t disposition, sighandler_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    if (sigaddset(&set, signal_number) != 0) {
        return -errno;
    }
    sigset_t before;
    struct sigaction action = {};
    if (disposition == SIG_HOLD) {
        if (pthread_sigmask(SIG_BLOCK, &set, &before) != 0) {
            return -EINVAL;
        }
        if (sigismember(&before, signal_number) == 1) {
            *old = SIG_HOLD;
            return 0;
        }
        const int status = signal_actions_change(signal_number, nullptr, &action);
        *old = action.sa_handler;
        return status;
    }
    sigset_t empty;
    sigemptyset(&empty);
    const int status = with_handler(signal_number, disposition, empty, 0, old);
    if (status != 0) {
        return status;
    }
    if (pthread_sigmask(SIG_UNBLOCK, &set, &before) != 0) {
        return -EINVAL;
    }
    if (sigismember(&before, signal_number) == 1) {
        *old = SIG_HOLD;
    }
    return 0;
}

int signal_actions_interrupt(int signal_number, bool interrupt)
{
    struct sigaction action = {};
    int status = signal_actions_change(signal_number, nullptr, &action);
    if (status != 0) {
        return status;
    }
    if (interrupt) {
        __atomic_fetch_or(&interrupting, signal_hold_bit(signal_number), __ATOMIC_RELAXED);
        action.sa_flags &= ~SA_RESTART;
    } else {
        __atomic_fetch_and(&interrupting, ~signal_hold_bit(signal_number), __ATOMIC_RELAXED);
        action.sa_flags |= SA_RESTART;
    }
    status = signal_actions_change(signal_number, &action, nullptr);
    return status;
}
