// What the kernel's i2c-dev driver does for a descriptor of /dev/i2c-1, on the simulated bus: each
// read() or write() is one message to the bound address; ioctl() binds addresses, reports the
// adapter's functions and runs SMBus commands and combined I2C_RDWR transactions. The adapter is the
// Pi's: plain I2C plus SMBus emulation, 7-bit addresses, a missing acknowledge is EREMOTEIO.
#pragma once

#include "preload/fd_table.h"

#include <cstddef>
#include <sys/types.h>

// Each returns what the system call would (a count or 0) or -errno.
ssize_t i2c_dev_write(TrackedFd *bus, const void *buf, std::size_t count);
ssize_t i2c_dev_read(TrackedFd *bus, void *buf, std::size_t count);
int i2c_dev_ioctl(TrackedFd *bus, unsigned long request, void *arg);
