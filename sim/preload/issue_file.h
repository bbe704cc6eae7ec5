// /etc/issue on the simulated board: the file the launcher chose, the built-in Raspbian text, or
// missing, so that the programs' platform check behaves as on the board on any host.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Whether path names the file this module serves.
bool issue_file_is_path(const char *path);
// A descriptor of the served text opened with flags, or -errno (-ENOENT when it is missing).
int issue_file_open(int flags);
// Whether fd is open on the served text (by the file it refers to). Asked only while a
// --sigint-at-issue is to come, whose reads must reach issue_file_read.
bool issue_file_is(int fd);
// read() of an issue descriptor: the count or -errno. The first one raises the --sigint-at-issue
// SIGINT as it returns, as a signal that arrives during a read of a file.
ssize_t issue_file_read(int fd, void *buf, std::size_t count);
// The same through stdio: 0 with *stream, or -errno.
int issue_file_fopen(const char *mode, FILE **stream);
