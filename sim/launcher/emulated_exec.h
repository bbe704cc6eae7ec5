// Starting the target's programs where the kernel cannot run them: a cross-built board tested on
// another machine under qemu-user, with or without a binfmt_misc entry for the target's binaries.
#pragma once

// Execs the program at path with argv and envp. A binary of the target's machine, and one that the
// kernel refuses with ENOEXEC, is run under the build's target emulator instead, with LD_PRELOAD
// handed to the emulated program rather than to the emulator. Returns only when nothing could be started, leaving the caller's usual exec and its
// error report; a native build has no emulator and returns at once.
void emulated_exec(const char *path, char *const argv[], char *const envp[]);

// True in a cross build tested here under its emulator, which is present: the tests then run the
// host's own programs (a shell, the I2C tools) on purpose, which no target library can reach. On the
// target itself there is no emulator, and a program of another machine is refused like any other that
// the library cannot reach.
bool emulated_exec_runs_host_programs(void);
