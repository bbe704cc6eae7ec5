// Whether the board's library will be loaded into a program (program/program_check.h), for the
// launcher: boardsim starts nothing that the library cannot reach.
#pragma once

#include "program/program_check.h"

#include <climits>
#include <string>

// The file that execvp would run for file, found on PATH: 0 with it in *path, or a negative errno.
int program_find(const char *file, std::string *path);
// 0 when the program at path takes the board's library, else a negative errno with the reason.
int program_takes_preload(const char *path, std::string *why);
// 0 when library can be preloaded, else a negative errno with the reason.
int preload_library_check(const char *library, std::string *why);
