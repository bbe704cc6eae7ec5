// Whether the board's library will be loaded into a program. boardsim starts nothing that the library
// cannot reach: such a program would talk to the host's real devices (on a Pi the real bus) instead of
// the simulated board.
#pragma once

#include <string>

// The loader splits LD_PRELOAD into entries at any of these.
constexpr const char *PRELOAD_SEPARATORS = " :";
// The shell that execvp hands a file to when the kernel recognises it neither as ELF nor as a script.
constexpr const char *EXECVP_SHELL = "/bin/sh";

// Searched after PATH, as sudo's secure_path has them: the I2C tools (i2cdetect, i2cdump, i2ctransfer)
// live in /usr/sbin, which a plain user's PATH on Debian lacks.
constexpr const char *ADMIN_SEARCH_PATH = "/usr/local/sbin:/usr/sbin:/sbin";

// The file that execvp would run for file: file itself when it holds a slash, else the first regular,
// executable file of that name in board_programs (when not empty), then in the directories of PATH (or
// of the system's default search path), then in ADMIN_SEARCH_PATH. Returns 0 with its name in *path, or
// the negative errno that execvp would fail with.
int program_find(const char *file, const std::string &board_programs, std::string *path);

// 0 when the dynamic loader will load LD_PRELOAD into the program at path: an ELF executable of the
// launcher's own class and machine with a program interpreter, started without a change of rights (set-user-ID, set-group-ID or file
// capabilities make the loader ignore LD_PRELOAD). A "#!" script is judged by its interpreter, as the
// kernel runs it, and a file that is neither by /bin/sh, which execvp hands it to. Else a negative
// errno, with the reason for the user in *why: -ENOENT or -ENOTDIR when an interpreter is missing.
int program_takes_preload(const char *path, std::string *why);

// 0 when the loader can preload library into programs of this launcher's own machine: a path that
// LD_PRELOAD can carry (no separator in it, shorter than the loader's limit) to a readable shared
// object of the same class and machine as the launcher. Else a negative errno, the reason in *why.
int preload_library_check(const char *library, std::string *why);
