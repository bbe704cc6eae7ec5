// What the kernel's i2c-dev driver does for /dev/i2c-1, on the simulated bus: open() makes an open
// file of its own (preload/bus_file.h) whose client starts at address 0; each read() or write() is one
// message to the bound address; ioctl() binds addresses, reports the adapter's functions and runs
// SMBus commands and combined I2C_RDWR transactions; close() releases it. The adapter is the Pi's:
// plain I2C plus SMBus emulation, 7-bit addresses, a missing acknowledge is EREMOTEIO, only the last
// message of a transaction reads. Every open, bind and close is traced.
#pragma once

#include "preload/bus_file.h"

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Each returns what the system call would (a descriptor, a count or 0) or -errno.
int i2c_dev_open(const char *path, int flags);
// After the descriptor of client was closed with result (the C library's): the close's result, or
// the close-fails fault; the descriptor is released either way, as Linux does.
int i2c_dev_closed(const BusClient &client, int result);
// fopen() of the bus: 0 with *stream, or -errno.
int i2c_dev_fopen(const char *path, const char *mode, FILE **stream);
// fdopen() of the bus descriptor fd of client: the mode must fit the client's access mode, as fdopen
// checks the open's; 0 with *stream, or -errno.
int i2c_dev_fdopen(int fd, const BusClient &client, const char *mode, FILE **stream);
ssize_t i2c_dev_write(const BusClient *bus, const void *buf, std::size_t count);
ssize_t i2c_dev_read(const BusClient *bus, void *buf, std::size_t count);
// fd is the descriptor of bus, where a changed setting is stored.
int i2c_dev_ioctl(int fd, BusClient *bus, unsigned long request, void *arg);
