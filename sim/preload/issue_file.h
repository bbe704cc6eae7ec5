// /etc/issue on the simulated board: the file the launcher chose, the built-in Raspbian text, or
// missing, so that the programs' platform check behaves as on the board on any host.
#pragma once

#include <cstdio>

// Whether path names the file this module serves.
bool issue_file_is_path(const char *path);
// A descriptor of the served text opened with flags, or -1 with errno (ENOENT when it is missing).
int issue_file_open(int flags);
// The same through stdio.
FILE *issue_file_fopen(const char *mode);
