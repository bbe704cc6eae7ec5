// The live board: a System V shared memory segment that every process on the board attaches, and
// that nobody can cut short under them as a file can be cut (a mapped page of a file cut to nothing
// raises SIGBUS; a segment stays whole until its last process detaches, even once removed). The state
// file names the segment (its id and a token of its generation) and keeps the board's last saved copy:
// a board whose segment is gone (its last process ended, or the machine rebooted) is made again from
// that copy, with a lock that nobody holds. Each segment is marked for removal as soon as it is made,
// so the kernel frees it with its last process and none is left behind. No descriptor is involved.
#pragma once

#include "board/board_state.h"

// Attaches the segment that the state file open at fd names, or makes one from the file's saved copy
// and names it in the file; one process at a time (flock on fd). Returns the segment, or nullptr with
// *error_number set.
BoardState *board_segment_attach(int fd, int *error_number);
// Writes copy (the segment's state, taken under the board's lock) to the file open at fd, when the
// file still names copy's segment: a file that names a newer one keeps it. 0 or -errno.
int board_segment_save(int fd, const BoardState &copy);
