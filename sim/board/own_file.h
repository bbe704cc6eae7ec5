// The board's own files, the state file and the trace: opened so that nobody can point the board at
// a file of their choosing, and held on descriptors that stay out of the program's way.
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

// Moves fd to a high descriptor number, near the top of the process's limit, where a program's own
// open() calls do not reach, and registers *slot (which then holds it) so the descriptor can step
// aside when the program closes or reuses that number, and is closed at exit. Returns the descriptor.
int own_file_keep(int fd, int *slot);
// Called before the program closes fd or makes it a copy of another descriptor: if fd is one of the
// board's, the board's file moves to another number first, so the program's call acts on a free
// number, as it would on the real board.
void own_file_make_room(int fd);
// How many descriptors the board keeps at most: the state file and the trace.
constexpr int OWN_FILE_MOST = 2;

// The kept descriptors in ascending order, into fds (room for room of them); returns their count.
int own_file_kept(int *fds, int room);
// Closes every kept descriptor (at exit, so that the program's descriptor count is its own).
void own_file_close_all(void);
