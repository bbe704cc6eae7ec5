// How a replaced C library entry runs a call on a bus descriptor: as a kernel call runs, with the
// signals that come meanwhile delivered after it, before errno is set.
#pragma once

#include "preload/bus_file.h"
#include "preload/signal_hold.h"

#include <cerrno>
#include <sys/types.h>

// The edge of the error rule: the board's own functions return -errno, the C library -1 and errno.
inline ssize_t bus_call_result(ssize_t result)
{
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

// Runs call(fd's client) when fd is a bus descriptor and stores the C library's result; false (running
// nothing) for any other descriptor. The descriptor is asked what it is inside the hold, so a handler
// that closed it just before is seen.
template <typename Call>
bool bus_call(int fd, ssize_t *result, Call call)
{
    if (!bus_file_maybe(fd)) {
        return false;
    }
    SignalHold hold;
    BusClient client = {};
    if (!bus_file_load(fd, &client)) {
        return false;
    }
    const ssize_t status = call(&client);
    hold.release();
    *result = bus_call_result(status);
    return true;
}

// Whether a call that the board itself makes on fd may skip the question: inside a board call every
// descriptor the board uses is its own or asked already.
inline bool bus_call_maybe(int fd)
{
    return !signal_hold_active() && bus_file_maybe(fd);
}
