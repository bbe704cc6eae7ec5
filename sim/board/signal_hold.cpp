// The calling thread's depth of board calls and the signals that came during them. Everything here is
// per thread and touched by that thread's own signal handlers, so it is ordered with signal fences and
// slots are claimed with an atomic add; no system call is made unless a signal came.
#include "board/signal_hold.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Distinct signals noted per outermost call with their siginfo; more are still sent, without it. Kept
// small: the thread-local block comes out of every thread's stack, and a thread may have 16 KiB.
constexpr int most_deferred = 4;

struct Deferred {
    siginfo_t info;
    bool own_raise;  // the board's own signal: sent with tgkill, as raise() sends one
};

__thread int depth __attribute__((tls_model("initial-exec")));
__thread int deferred_count __attribute__((tls_model("initial-exec")));
__thread Deferred deferred[most_deferred] __attribute__((tls_model("initial-exec")));
// Signals (bit number - 1) that found every slot taken.
__thread std::uint64_t overflowed __attribute__((tls_model("initial-exec")));

bool valid_signal(int signal_number)
{
    return signal_number >= 1 && signal_number <= SIGNAL_HOLD_KERNEL_SIGNALS;
}

void note(int signal_number, const siginfo_t *info, bool own_raise)
{
    const int slot = __atomic_fetch_add(&deferred_count, 1, __ATOMIC_RELAXED);
    if (slot >= most_deferred) {
        __atomic_fetch_or(&overflowed, signal_hold_bit(signal_number), __ATOMIC_RELAXED);
        return;
    }
    Deferred &entry = deferred[slot];
    if (info != nullptr) {
        std::memcpy(&entry.info, info, sizeof entry.info);
    } else {
        std::memset(&entry.info, 0, sizeof entry.info);
    }
    entry.info.si_signo = signal_number;
    entry.own_raise = own_raise;
}

// Sent again with the siginfo it came with, so the handler sees its sender, code and value.
void send_again(const Deferred &entry)
{
    signal_hold_send(entry.info.si_signo, entry.own_raise ? nullptr : &entry.info);
}

// At depth 0: takes the noted signals out first (a handler that calls into the board notes and
// delivers its own), then sends them, a standard signal once, as the kernel keeps only one pending.
void deliver_deferred(void)
{
    const int saved_errno = errno;
    Deferred taken[most_deferred];
    int count = __atomic_load_n(&deferred_count, __ATOMIC_RELAXED);
    count = count < most_deferred ? count : most_deferred;
    std::memcpy(taken, deferred, sizeof taken[0] * static_cast<std::size_t>(count));
    std::uint64_t rest = __atomic_exchange_n(&overflowed, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&deferred_count, 0, __ATOMIC_RELAXED);
    std::uint64_t sent = 0;
    for (int i = 0; i < count; ++i) {
        const int signal_number = taken[i].info.si_signo;
        if (signal_number < SIGNAL_HOLD_FIRST_REALTIME && (sent & signal_hold_bit(signal_number)) != 0) {
            continue;
        }
        sent |= signal_hold_bit(signal_number);
        send_again(taken[i]);
    }
    for (int signal_number = 1; signal_number <= SIGNAL_HOLD_KERNEL_SIGNALS; ++signal_number) {
        if ((rest & signal_hold_bit(signal_number)) != 0 &&
            (signal_number >= SIGNAL_HOLD_FIRST_REALTIME || (sent & signal_hold_bit(signal_number)) == 0)) {
            signal_hold_send(signal_number, nullptr);
        }
    }
    errno = saved_errno;
}

}  // namespace

SignalHold::SignalHold() : held_(true)
{
    __atomic_store_n(&depth, __atomic_load_n(&depth, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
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
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const int left = __atomic_load_n(&depth, __ATOMIC_RELAXED) - 1;
    __atomic_store_n(&depth, left, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (left == 0 && (__atomic_load_n(&deferred_count, __ATOMIC_RELAXED) != 0 ||
                      __atomic_load_n(&overflowed, __ATOMIC_RELAXED) != 0)) {
        deliver_deferred();
    }
}

bool signal_hold_inside(void)
{
    return __atomic_load_n(&depth, __ATOMIC_RELAXED) > 0;
}

void signal_hold_defer(int signal_number, const siginfo_t *info)
{
    if (valid_signal(signal_number)) {
        note(signal_number, info, false);
    }
}

void signal_hold_raise(int signal_number)
{
    if (!valid_signal(signal_number)) {
        return;
    }
    if (signal_hold_inside()) {
        note(signal_number, nullptr, true);
        return;
    }
    const int saved_errno = errno;
    signal_hold_send(signal_number, nullptr);
    errno = saved_errno;
}

void signal_hold_send(int signal_number, const siginfo_t *info)
{
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    if (info == nullptr || syscall(SYS_rt_tgsigqueueinfo, getpid(), thread, signal_number, info) != 0) {
        syscall(SYS_tgkill, getpid(), thread, signal_number);
    }
}
