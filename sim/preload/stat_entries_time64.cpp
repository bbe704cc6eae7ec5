// The stat entries of a 32-bit C library for programs built with 64-bit time (__stat64_time64 and
// its kin). This file is built with _TIME_BITS=64 and _FILE_OFFSET_BITS=64, so that struct stat is
// their record here; each entry is defined under the C library's own name for it.
#include "preload/stat_answer.h"

#include <fcntl.h>
#include <sys/stat.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

BOARDSIM_EXPORT int board_stat_time64(const char *path, struct stat *record) __asm__("__stat64_time64");
BOARDSIM_EXPORT int board_lstat_time64(const char *path, struct stat *record) __asm__("__lstat64_time64");
BOARDSIM_EXPORT int board_fstat_time64(int fd, struct stat *record) __asm__("__fstat64_time64");
BOARDSIM_EXPORT int board_fstatat_time64(int dirfd, const char *path, struct stat *record, int flags)
    __asm__("__fstatat64_time64");

namespace {

int stat_at_time64(int dirfd, const char *path, struct stat *record, int flags)
{
    static void *slot;
    return stat_at(dirfd, path, record, flags, stat_next<struct stat>(&slot, "__fstatat64_time64"));
}

}  // namespace

int board_stat_time64(const char *path, struct stat *record)
{
    return stat_at_time64(AT_FDCWD, path, record, 0);
}

int board_lstat_time64(const char *path, struct stat *record)
{
    return stat_at_time64(AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW);
}

int board_fstat_time64(int fd, struct stat *record)
{
    return stat_at_time64(fd, "", record, AT_EMPTY_PATH);
}

int board_fstatat_time64(int dirfd, const char *path, struct stat *record, int flags)
{
    return stat_at_time64(dirfd, path, record, flags);
}
