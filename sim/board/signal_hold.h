// Signals deferred while the board runs a simulated kernel call. In the kernel a signal that arrives
// during an I2C transfer (or any other system call that does not sleep interruptibly) is delivered only
// when the call returns to user space; a handler never runs in the middle of it. The board does the
// same without a system call of its own on the way: every handler that a program installs runs behind
// a trampoline of the preload (preload/signal_actions.h), and a SignalHold only marks the calling
// thread as inside a board call. A signal that comes meanwhile is noted by the trampoline, with its
// siginfo, and sent again to the same thread when the outermost call ends; the kernel then delivers it
// as it would have after the real call: with the handler's mask and flags, or left pending when the
// caller blocks it. So a handler that calls into the board (the programs' handler closes the bus)
// always finds it between two calls: no lock held, no half-made change.
#pragma once

#include <csignal>
#include <cstdint>

// The kernel's signals are 1 to 64; below 32 the standard ones, of which several pending are one.
constexpr int SIGNAL_HOLD_KERNEL_SIGNALS = 64;
constexpr int SIGNAL_HOLD_FIRST_REALTIME = 32;

// A signal's bit in a 64-bit set (bit number - 1).
inline std::uint64_t signal_hold_bit(int signal_number)
{
    return std::uint64_t{1} << (signal_number - 1);
}

// Sends signal_number to the calling thread with info as its siginfo (the kernel lets a thread queue
// any code to itself), or plainly as raise() would when info is nullptr or the kernel refuses.
void signal_hold_send(int signal_number, const siginfo_t *info);

class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;
    // Ends the hold now; signals that came during it are delivered inside this call. Once only.
    void release();

private:
    bool held_;
};

// Whether the calling thread is inside a board call (a SignalHold is alive).
bool signal_hold_inside(void);
// From a trampoline: notes that signal_number came with info while this thread is inside a board call.
void signal_hold_defer(int signal_number, const siginfo_t *info);
// The board's own signal to the calling thread (--sigint-at and the like). Inside a board call it is
// sent when the outermost call ends, whatever its disposition (with the default action the process
// ends only after the call, its trace line written); outside, at once. errno is kept.
void signal_hold_raise(int signal_number);
