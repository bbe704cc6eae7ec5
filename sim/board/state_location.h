// Where the board's state file lives when none is given: in a directory that only this user can reach,
// so that no other user can create the file first and so share, lock or corrupt this user's board.
#pragma once

#include <cstddef>

// The default state file: boardsim.state in $XDG_RUNTIME_DIR when that is an absolute path to a
// directory of this user's own, closed to group and others (mode 0700, as the login manager makes it);
// else in the per-user directory boardsim-<uid> under $TMPDIR (when absolute) or /tmp, created with mode
// 0700 if missing. That directory is checked before use, as tmux checks its socket directory: a
// directory (not a symbolic link), owned by this user, no access for group or others.
//
// Returns 0 with the file's path in path, or a negative errno when the per-user directory cannot be
// made or fails a check, or the path does not fit; problem (when not nullptr) then holds a one-line
// description for the user, naming the directory.
int board_state_default_path(char *path, std::size_t size, char *problem, std::size_t problem_size);
// The private directory itself (without the file's name), made and checked as above: the board's own
// files that must not lie in a shared place go there too.
int board_private_dir(char *path, std::size_t size, char *problem, std::size_t problem_size);
