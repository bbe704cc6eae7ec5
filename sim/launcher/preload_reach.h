// Whether the board's library will be loaded into a program (program/program_check.h), for the
// launcher: boardsim starts nothing that the library cannot reach.
#pragma once

#include "program/program_check.h"

#include <climits>
#include <string>

// Searched after PATH, as sudo's secure_path has them: the I2C tools (i2cdetect, i2cdump, i2ctransfer)
// live in /usr/sbin, which a plain user's PATH on Debian lacks.
constexpr const char *ADMIN_SEARCH_PATH = "/usr/local/sbin:/usr/sbin:/sbin";

// The file that execvp would run for file (program_find in program/program_check.h), searched in
// board_programs (when not empty), then in the directories of PATH (or of the system's default search
// path), then in ADMIN_SEARCH_PATH: 0 with it in *path, or a negative errno.
int program_find(const char *file, const std::string &board_programs, std::string *path);
// 0 when the program at path takes the board's library, else a negative errno with the reason.
int program_takes_preload(const char *path, std::string *why);
// 0 when library can be preloaded, else a negative errno with the reason.
int preload_library_check(const char *library, std::string *why);
