// Programs started inside the board stay on the board. An exec whose environment lost the board's
// library or settings (env -i, unsetenv, an execve with an environment of its own) gets them back, as
// they were when this process started; a program that the library cannot reach (static, set-ID, for
// another machine: see program/program_check.h) is refused with a message naming it, and the exec
// fails with EACCES, the errno of an exec that the system does not permit. Raw system calls pass by
// any preload: a program that calls syscall(SYS_execve) directly leaves the board.
#pragma once

#include <cstddef>

// Notes the library's own path, LD_PRELOAD and the BOARDSIM_* settings of the starting process.
void exec_guard_remember(void);

// The environment to hand to an exec in place of envp: envp itself when it keeps the board, else a
// copy with LD_PRELOAD and the settings put back, in a mapping of its own (no heap: this may run in
// a vfork child, whose heap is its parent's). 0, or -ENOMEM with nothing made.
struct ExecEnvironment {
    char **envp;
    void *mapping;
    std::size_t mapping_size;
};
int exec_guard_environment(char *const envp[], ExecEnvironment *environment);
// Releases a copy made above (for an exec that failed, or in the parent of a spawn).
void exec_guard_release(ExecEnvironment *environment);

// 0 when the program at path, or for a file without a slash the one that a search of PATH finds, may
// be started on the board; -EACCES once the reason is on standard error, or without a message for the
// bus device node, which the kernel never executes. Files that exec itself refuses (missing, not
// executable, a missing interpreter) are let through to fail as they would. One static program is let
// through as well: valgrind's tool, started by valgrind's own launcher (both found by what the files
// are, root's installed programs, never by the environment), which loads the program itself and
// hands LD_PRELOAD on to the program's own loader.
int exec_guard_check(const char *file, bool search);
