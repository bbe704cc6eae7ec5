// The C library's own file calls behind the I/O entries that the preload replaces (preload/
// io_entries.cpp). The board's own work on a bus file goes through these: a plain pread() or fcntl()
// from inside the library would land in its own replacement and answer as i2c-dev.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

ssize_t real_pread(int fd, void *buf, std::size_t count, std::int64_t offset);
ssize_t real_pwrite(int fd, const void *buf, std::size_t count, std::int64_t offset);
// fcntl with an integer argument (F_GETFL, F_SETFL, F_GET_SEALS, F_ADD_SEALS).
int real_fcntl(int fd, int command, int argument);
std::int64_t real_lseek(int fd, std::int64_t offset, int whence);
