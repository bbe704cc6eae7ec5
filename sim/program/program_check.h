// Whether the board's library will be loaded into a program, judged as the kernel and the dynamic
// loader will judge it at exec. A program that the library cannot reach would talk to the host's real
// devices (on a Pi the real bus) instead of the simulated board: boardsim refuses to start one, and
// the preload refuses to exec one from inside the board. No heap: the preload runs this inside the
// program, between its fork and its exec too.
#pragma once

#include <cstddef>

// The loader splits LD_PRELOAD into entries at any of these.
constexpr const char *PRELOAD_SEPARATORS = " :";
// The shell that execvp hands a file to when the kernel recognises it neither as ELF nor as a script.
constexpr const char *EXECVP_SHELL = "/bin/sh";
// Room for any reason this module gives, a path or two included.
constexpr std::size_t PROGRAM_CHECK_WHY_SIZE = 2 * 4096 + 256;

// The file that execvp would run for file: file itself when it holds a slash, else the first regular,
// executable file of that name in the directories of search (PATH; nullptr for the system's default
// search path). Returns 0 with its name in path, or the negative errno that execvp would fail with.
int program_find(const char *file, const char *search, char *path, std::size_t size);

// 0 when the dynamic loader will load LD_PRELOAD into the program at path: an ELF executable of this
// process's own class and machine (any machine when foreign_allowed: a cross build tested under its
// emulator) with a program interpreter, started without a change of rights (set-user-ID, set-group-ID
// or file capabilities make the loader ignore LD_PRELOAD entries with a slash). A "#!" script is
// judged by its interpreter, as the kernel runs it, and a file that is neither by /bin/sh, which
// execvp hands it to. Else a negative errno, with the reason in why: -ENOENT or -ENOTDIR when an
// interpreter is missing (exec itself then fails the same way).
int program_takes_preload(const char *path, bool foreign_allowed, char *why, std::size_t why_size);

// 0 when the loader can preload library into programs of this process's own machine: a path shorter
// than the loader's limit to a readable shared object of the same class and machine, on a file system
// that allows code to be mapped. Else a negative errno, with the reason in why.
int preload_library_check(const char *library, char *why, std::size_t why_size);
