// /etc/issue on the simulated board: the file the launcher chose, the built-in Raspbian text, or
// missing, so that the programs' platform check behaves as on the board on any host.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Whether path names the file this module serves.
bool issue_file_is_path(const char *path);
// A descriptor of the served text opened with flags, or -errno (-ENOENT when it is missing).
// While a --sigint-at-issue is to come the descriptor is tracked, so that its reads come here.
int issue_file_open(int flags);
// read() of a tracked issue descriptor: the count or -errno. The first one raises the
// --sigint-at-issue SIGINT as it returns, as a signal that arrives during a read of a file.
ssize_t issue_file_read(int fd, void *buf, std::size_t count);
// The same through stdio: 0 with *stream, or -errno.
int issue_file_fopen(const char *mode, FILE **stream);
