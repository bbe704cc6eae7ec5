// The host kernel's own answer about a path, past the preload's stat family: the board's entries
// use it to look at the host's files without asking themselves. statx has one record layout on every
// machine, so 32-bit builds need no second form.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// 0 with *record, or -errno; errno is kept.
inline int host_statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *record)
{
    const int saved_errno = errno;
    const long status = syscall(SYS_statx, dirfd, path, flags, mask, record);
    const int result = status == 0 ? 0 : -errno;
    errno = saved_errno;
    return result;
}

// Whether both records are of the same file.
inline bool host_same_file(const struct statx &a, const struct statx &b)
{
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor && a.stx_ino == b.stx_ino;
}
