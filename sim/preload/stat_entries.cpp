// The stat family and access, replaced so that /dev/i2c-1 is there as the Pi's character device, a
// bus descriptor is that device to fstat, and the simulated trees can be looked at as the real
// sysfs directories (sim/preload/stat_answer.h). Every form the C library exports is here: stat,
// lstat, fstat and fstatat with their *64 forms, statx, the __xstat family that programs built against
// a C library before 2.33 call, access, faccessat, euidaccess and eaccess.
#include "preload/stat_answer.h"

#include "board/real_libc.h"
#include "preload/board_paths.h"
#include "preload/bus_node.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// C linkage keeps the names unmangled and default visibility exports them even from a build that
// hides symbols, so the dynamic linker can bind a program's calls to these definitions by their C
// library names.
#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The forms of C libraries before 2.33; the version argument names the record, which is this one.
BOARDSIM_EXPORT int __xstat(int version, const char *path, struct stat *record);
BOARDSIM_EXPORT int __lxstat(int version, const char *path, struct stat *record);
BOARDSIM_EXPORT int __fxstat(int version, int fd, struct stat *record);
BOARDSIM_EXPORT int __fxstatat(int version, int dirfd, const char *path, struct stat *record, int flags);
BOARDSIM_EXPORT int __xstat64(int version, const char *path, struct stat64 *record);
BOARDSIM_EXPORT int __lxstat64(int version, const char *path, struct stat64 *record);
BOARDSIM_EXPORT int __fxstat64(int version, int fd, struct stat64 *record);
BOARDSIM_EXPORT int __fxstatat64(int version, int dirfd, const char *path, struct stat64 *record, int flags);

namespace {

constexpr char empty_path[] = "";

// The non-64 entries meet here, whether they start from a path or a descriptor. The slot is static
// because real_libc_lookup gets its address on each call, and what is kept there has to outlast
// the call. A lookup that gives null is turned into -1 with ENOSYS by stat_at.
int board_fstatat(int dirfd, const char *path, struct stat *record, int flags)
{
    static void *slot;
    return stat_at(dirfd, path, record, flags, stat_next<struct stat>(&slot, "fstatat"));
}

int board_fstatat64(int dirfd, const char *path, struct stat64 *record, int flags)
{
    // A slot of its own: sharing the one in board_fstatat would mix up two functions that take
    // different record types.
    static void *slot;
    return stat_at(dirfd, path, record, flags, stat_next<struct stat64>(&slot, "fstatat64"));
}

using AccessAtFunction = int(int, const char *, int, int);

// Kept out of line so that the PATH_MAX buffer (4096 bytes on Linux) takes stack only for paths
// near the simulated trees, not in every board_faccessat call.
__attribute__((noinline)) int access_in_trees(int dirfd, const char *path, int mode, int flags, AccessAtFunction *next)
{
    char mapped[PATH_MAX];
    // The mapped path replaces the whole of the caller's path, so dirfd no longer applies and
    // AT_FDCWD stands in. The flags go on unchanged, so AT_EACCESS and AT_SYMLINK_NOFOLLOW still
    // count at the host path.
    return board_path(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, mapped) == BoardPathKind::mapped
               ? next(AT_FDCWD, mapped, mode, flags)
               : next(dirfd, path, mode, flags);
}

// faccessat as the board answers it; the bus's descriptor (AT_EMPTY_PATH) is the node too.
int board_faccessat(int dirfd, const char *path, int mode, int flags)
{
    static void *slot;
    auto *next = reinterpret_cast<AccessAtFunction *>(real_libc_lookup(&slot, "faccessat"));
    // Tested before the path is looked at, so without the C library's function even the bus node
    // answers ENOSYS.
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // Must come before path[0] is read below; the C library's function deals with the null
    // pointer.
    if (path == nullptr) {
        return next(dirfd, path, mode, flags);
    }
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') {
        return stat_is_bus_descriptor(dirfd) ? stat_result(bus_node_access(mode)) : next(dirfd, path, mode, flags);
    }
    // Only a first filter: board_path makes the decision in access_in_trees, which may still hand
    // the original path to the C library.
    if (board_path_in_trees(path)) {
        return access_in_trees(dirfd, path, mode, flags, next);
    }
    int error = 0;
    if (stat_bus_path(dirfd, path, flags, &error)) {
        // An error of 0 means the node itself was reached, so its permissions decide. Otherwise
        // the walk's error is the answer: -ENOTDIR, -20 on Linux, becomes errno 20 and a return of
        // -1.
        return stat_result(error == 0 ? bus_node_access(mode) : error);
    }
    return next(dirfd, path, mode, flags);
}

using StatxFunction = int(int, const char *, int, unsigned int, struct statx *);

// statx takes flags and mask ahead of the record, so it doesn't fit StatAtFunction and needs its
// own counterpart of stat_in_trees.
__attribute__((noinline)) int statx_in_trees(int dirfd, const char *path, int flags, unsigned int mask, struct statx *record,
                                             StatxFunction *next)
{
    char mapped[PATH_MAX];
    return board_path(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, mapped) == BoardPathKind::mapped
               ? next(AT_FDCWD, mapped, flags, mask, record)
               : next(dirfd, path, flags, mask, record);
}

// Follows the same order as stat_at: missing function, null path, descriptor, simulated trees, bus
// node, then the C library.
int board_statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *record)
{
    static void *slot;
    auto *next = reinterpret_cast<StatxFunction *>(real_libc_lookup(&slot, "statx"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (path == nullptr) {
        return next(dirfd, path, flags, mask, record);
    }
    const bool descriptor = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
    if (!descriptor && board_path_in_trees(path)) {
        return statx_in_trees(dirfd, path, flags, mask, record, next);
    }
    int error = 0;
    // The descriptor branch leaves error at 0, so the error return below can only come from a path
    // walk.
    const bool node = descriptor ? stat_is_bus_descriptor(dirfd) : stat_bus_path(dirfd, path, flags, &error);
    if (!node) {
        return next(dirfd, path, flags, mask, record);
    }
    if (error != 0) {
        return stat_result(error);
    }
    // Zeroed first, so that a field bus_node_fill_statx doesn't set reaches the program as 0 and
    // not as leftover stack contents.
    struct statx answer = {};
    bus_node_fill_statx(bus_node(), &answer);
    return stat_result(user_copy_out(record, &answer, sizeof answer));
}

}  // namespace

BOARDSIM_EXPORT int stat(const char *path, struct stat *record) __THROW
{
    return board_fstatat(AT_FDCWD, path, record, 0);
}

// With AT_SYMLINK_NOFOLLOW a final link that leads to the bus node is not followed, so the link
// itself is described, where stat() would describe the node.
BOARDSIM_EXPORT int lstat(const char *path, struct stat *record) __THROW
{
    return board_fstatat(AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW);
}

// AT_EMPTY_PATH makes the descriptor itself the object, so stat_at checks for a bus descriptor and
// hands any other to the C library's fstatat.
BOARDSIM_EXPORT int fstat(int fd, struct stat *record) __THROW
{
    return board_fstatat(fd, empty_path, record, AT_EMPTY_PATH);
}

BOARDSIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *record, int flags) __THROW
{
    return board_fstatat(dirfd, path, record, flags);
}

BOARDSIM_EXPORT int stat64(const char *path, struct stat64 *record) __THROW
{
    return board_fstatat64(AT_FDCWD, path, record, 0);
}

BOARDSIM_EXPORT int lstat64(const char *path, struct stat64 *record) __THROW
{
    return board_fstatat64(AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW);
}

BOARDSIM_EXPORT int fstat64(int fd, struct stat64 *record) __THROW
{
    return board_fstatat64(fd, empty_path, record, AT_EMPTY_PATH);
}

BOARDSIM_EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *record, int flags) __THROW
{
    return board_fstatat64(dirfd, path, record, flags);
}

// The version is left unnamed because it selects nothing here: the call takes the same way as
// stat() and fills the same record.
BOARDSIM_EXPORT int __xstat(int, const char *path, struct stat *record)
{
    return board_fstatat(AT_FDCWD, path, record, 0);
}

BOARDSIM_EXPORT int __lxstat(int, const char *path, struct stat *record)
{
    return board_fstatat(AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW);
}

BOARDSIM_EXPORT int __fxstat(int, int fd, struct stat *record)
{
    return board_fstatat(fd, empty_path, record, AT_EMPTY_PATH);
}

BOARDSIM_EXPORT int __fxstatat(int, int dirfd, const char *path, struct stat *record, int flags)
{
    return board_fstatat(dirfd, path, record, flags);
}

BOARDSIM_EXPORT int __xstat64(int, const char *path, struct stat64 *record)
{
    return board_fstatat64(AT_FDCWD, path, record, 0);
}

BOARDSIM_EXPORT int __lxstat64(int, const char *path, struct stat64 *record)
{
    return board_fstatat64(AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW);
}

BOARDSIM_EXPORT int __fxstat64(int, int fd, struct stat64 *record)
{
    return board_fstatat64(fd, empty_path, record, AT_EMPTY_PATH);
}

BOARDSIM_EXPORT int __fxstatat64(int, int dirfd, const char *path, struct stat64 *record, int flags)
{
    return board_fstatat64(dirfd, path, record, flags);
}

BOARDSIM_EXPORT int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *record) __THROW
{
    return board_statx(dirfd, path, flags, mask, record);
}

// Flags of 0 ask about the real user and group IDs, as access() does.
BOARDSIM_EXPORT int access(const char *path, int mode) __THROW
{
    return board_faccessat(AT_FDCWD, path, mode, 0);
}

BOARDSIM_EXPORT int faccessat(int dirfd, const char *path, int mode, int flags) __THROW
{
    return board_faccessat(dirfd, path, mode, flags);
}

// AT_EACCESS makes the C library check the effective IDs instead of the real ones; eaccess() is a
// synonym and passes the same flag.
BOARDSIM_EXPORT int euidaccess(const char *path, int mode) __THROW
{
    return board_faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

BOARDSIM_EXPORT int eaccess(const char *path, int mode) __THROW
{
    return board_faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
