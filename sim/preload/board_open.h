// The board's open() of a path, shared by every entry that opens one (open, openat and their forms,
// creat, freopen, a posix_spawn open action): the bus device for a path that resolves to /dev/i2c-1,
// the issue file, the simulated trees, else the C library's open.
#pragma once

#include <sys/types.h>

// A descriptor, or -1 and errno, as open(); at says whether dirfd applies (openat).
int board_open(bool at, int dirfd, const char *path, int flags, mode_t mode);
