// Signals held while the board runs a simulated kernel call. In the kernel a signal that arrives during
// an I2C transfer (or any other system call that does not sleep interruptibly) is delivered only when
// the call returns to user space; a handler can never run in the middle of it. The board does the
// same: every asynchronous signal is blocked around its work and the caller's mask is put back exactly
// as it was when the call ends, which is where a signal that came meanwhile is delivered. So a handler
// that calls into the board (the programs' handler closes the bus) always finds it between two calls:
// no lock held, no half-made change.
#pragma once

#include <csignal>

class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;
    // Puts the caller's mask back now; held signals are delivered inside this call. Once only.
    void release();

private:
    sigset_t caller_mask_;
    bool held_;
};
