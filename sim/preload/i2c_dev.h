// What the kernel's i2c-dev driver does for /dev/i2c-1, on the simulated bus: open() makes an open
// file (a descriptor of /dev/null stands in for the device node) that starts at address 0; each read()
// or write() is one message to the bound address; ioctl() binds addresses, reports the adapter's
// functions and runs SMBus commands and combined I2C_RDWR transactions; close() releases it. The
// adapter is the Pi's: plain I2C plus SMBus emulation, 7-bit addresses, a missing acknowledge is
// EREMOTEIO. Every open, bind and close is traced.
#pragma once

#include "preload/fd_table.h"

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Whether path names the bus device.
bool i2c_dev_is_path(const char *path);

// Each returns what the system call would (a descriptor, a count or 0) or -errno.
int i2c_dev_open(const char *path, int flags);
// close() of a bus descriptor: it is released whatever the result, as Linux does.
int i2c_dev_close(int fd);
// fopen() of the bus: 0 with *stream, or -errno.
int i2c_dev_fopen(const char *path, const char *mode, FILE **stream);
// fclose() of a stream on the bus.
int i2c_dev_fclose(FILE *stream);
// After dup(), dup2(), dup3() or F_DUPFD made to_fd a copy of the bus descriptor from_fd: to_fd is
// the same open file, sharing its bound address, as in the kernel. 0, or -EMFILE when to_fd is beyond
// the descriptors that can stand for the bus (the caller then closes it again).
int i2c_dev_duplicated(int from_fd, int to_fd, bool close_on_exec);
// fd stopped being what the board tracked (dup2() onto it): drops it, and its open file with the
// last descriptor on it.
void i2c_dev_forget(int fd);
// F_SETFD on a bus descriptor.
void i2c_dev_set_close_on_exec(int fd, bool close_on_exec);
// At start-up: takes over the bus descriptors that the program that exec'd this one left open,
// each checked to be still the stand-in that the board opened.
void i2c_dev_inherit(void);
ssize_t i2c_dev_write(TrackedFd *bus, const void *buf, std::size_t count);
ssize_t i2c_dev_read(TrackedFd *bus, void *buf, std::size_t count);
int i2c_dev_ioctl(TrackedFd *bus, unsigned long request, void *arg);
