// Signals held while the board runs a simulated kernel call. In the kernel a signal that arrives
// during an I2C transfer (or any other system call that does not sleep interruptibly) is delivered
// only when the call returns to user space; a handler never runs in the middle of it. The board does
// the same with the kernel's own means: the outermost board call of a thread blocks every signal that
// can be blocked with one mask change and puts the program's mask back as it ends, and the kernel then
// delivers what came meanwhile exactly as at the return of a system call (real-time signals queued
// with their values and siginfo, the handler's mask and flags, a signal the caller blocks left
// pending). So a handler that calls into the board always finds it between two calls: no lock held,
// no half-made change. Faults of the running code (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS)
// are never blocked: the kernel would only kill the process for them.
#pragma once

// Whether the calling thread is inside a board call: what it calls then is the board's own work.
bool signal_hold_active(void);

// signal_hold_window (board/board_lock.h) opens the hold for a moment while a call waits for the
// board's lock, so that a waiting client can be ended.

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
