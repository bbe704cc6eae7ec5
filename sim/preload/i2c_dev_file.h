// The rest of a descriptor of i2c-dev: the calls for which the driver has no handler of its own, and
// the vector and positioned forms of read() and write(), answered as the kernel answers them for a
// character device with only read, write, ioctl, open and release (no llseek, mmap, fsync,
// splice_read or splice_write). Every function returns what the system call would, or -errno; fd is
// the descriptor of bus where the kernel's own check of a range of the program's memory is asked.
#pragma once

#include "preload/bus_file.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

// read() and write() as vfs_read and vfs_write run them: the access mode, then the whole range of the
// program's buffer (a count past the address space is EFAULT before any message), then one message.
ssize_t i2c_dev_file_read(int fd, const BusClient *bus, void *buf, std::size_t count);
ssize_t i2c_dev_file_write(int fd, const BusClient *bus, const void *buf, std::size_t count);
// pread() and pwrite(): a negative offset is EINVAL, an O_PATH descriptor EBADF; the offset plays no
// other part (i2c-dev ignores it).
ssize_t i2c_dev_file_pread(int fd, const BusClient *bus, void *buf, std::size_t count, std::int64_t offset);
ssize_t i2c_dev_file_pwrite(int fd, const BusClient *bus, const void *buf, std::size_t count, std::int64_t offset);

// The readv family. positioned: the offset was given (preadv, or preadv2 with an offset other than
// -1); rw_flags are preadv2's flags (0 for the others).
struct VectorCall {
    const struct iovec *iov;  // the program's array
    int count;
    bool reading;
    bool positioned;
    std::int64_t offset;
    int rw_flags;
};
ssize_t i2c_dev_file_vector(int fd, const BusClient *bus, const VectorCall &call);

// Each is the errno value (positive) that the kernel gives for the call on the bus descriptor.
int i2c_dev_file_mmap_error(const BusClient *bus, int prot, int flags, std::int64_t offset, std::size_t length);
int i2c_dev_file_sync_error(const BusClient *bus);
int i2c_dev_file_truncate_error(const BusClient *bus, std::int64_t length);
int i2c_dev_file_allocate_error(const BusClient *bus, int mode, std::int64_t offset, std::int64_t length);
int i2c_dev_file_seek_error(const BusClient *bus);
