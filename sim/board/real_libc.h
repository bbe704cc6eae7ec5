// The C library's own versions of the calls that the preload replaces, looked up lazily with
// dlsym(RTLD_NEXT). The preload's own I/O goes through these too: a plain call to open() from inside
// the library would land in its own replacement.
#pragma once

#include <cstddef>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

int real_open(const char *path, int flags, mode_t mode);
int real_openat(int dirfd, const char *path, int flags, mode_t mode);
ssize_t real_read(int fd, void *buf, std::size_t count);
ssize_t real_write(int fd, const void *buf, std::size_t count);
int real_close(int fd);
int real_ioctl(int fd, unsigned long request, void *arg);
FILE *real_fopen(const char *path, const char *mode);
int real_fclose(FILE *stream);
int real_nanosleep(const struct timespec *request, struct timespec *remaining);
// The host's clocks: the preload replaces clock_gettime for the program's virtual time, never for the board.
int real_clock_gettime(clockid_t clock, struct timespec *now);

// Looks up the next definition of name after the preload, once; nullptr when there is none. Each
// caller keeps its own slot, so a name is only ever looked up when a program calls it: dlsym's error
// path allocates, and symbols that this C library lacks must never reach it.
void *real_libc_lookup(void **slot, const char *name);

// Writes a whole message to standard error with one write(2): the preload's only console output.
void real_libc_report(const char *message);
