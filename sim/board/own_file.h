// The board's own files, the state file and the trace: opened so that nobody can point the board at
// a file of their choosing. The board holds no descriptor of them between its calls: the state file
// is mapped and its descriptor closed, the trace opened for each line.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Opens path with flags (O_CLOEXEC and O_NOFOLLOW added) and mode for O_CREAT. The last component is
// never followed as a symbolic link (-ELOOP), and a file owned by another user in a directory that
// others may write to (sticky or world-writable, such as /tmp) is refused (-EPERM): there that user
// could have planted it, for root or anyone else to write through. Returns the descriptor or -errno.
int own_file_open(const char *path, int flags, mode_t mode);
// The reason for a refusal of own_file_open, for the user: "is a symbolic link", or strerror's text.
const char *own_file_reason(int error_number);
