// The stat family's answer on the board, for any of the C library's stat records: the bus node for
// a path that resolves to /dev/i2c-1 and for a bus descriptor, the simulated trees' files at their
// host paths, and the C library's own answer for everything else. Used by the entries of each record
// layout (stat_entries.cpp, and on 32-bit C libraries stat_entries_time64.cpp, built with 64-bit time).
#pragma once

#include "board/real_libc.h"
#include "preload/board_paths.h"
#include "preload/bus_file.h"
#include "preload/bus_node.h"
#include "preload/user_memory.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>

template <typename Stat>
using StatAtFunction = int(int, const char *, Stat *, int);

// The C library's -1 and errno for a board answer (0 or -errno).
inline int stat_result(int status)
{
    if (status < 0) {
        errno = -status;
        return -1;
    }
    return 0;
}

// Whether fd is a bus descriptor; errno is kept.
inline bool stat_is_bus_descriptor(int fd)
{
    BusClient client = {};
    return bus_file_maybe(fd) && bus_file_load(fd, &client);
}

// Whether a door that takes a path meets the bus node at path (the kernel's walk, links followed
// unless flags say AT_SYMLINK_NOFOLLOW): then *error is 0 for the node itself, or the walk's -ENOTDIR
// or -ENOENT. False for any other path, which the C library answers.
inline bool stat_bus_path(int dirfd, const char *path, int flags, int *error)
{
    switch (board_bus_path(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0)) {
    case BoardPathKind::bus:
        *error = 0;
        return true;
    case BoardPathKind::bus_not_directory:
        *error = -ENOTDIR;
        return true;
    case BoardPathKind::bus_missing:
        *error = -ENOENT;
        return true;
    case BoardPathKind::mapped:
    case BoardPathKind::host:
        break;
    }
    return false;
}

// The node copied out as the kernel copies a stat record: EFAULT for a bad record, never a fault.
template <typename Stat>
int stat_node(Stat *record)
{
    Stat answer;
    bus_node_fill(bus_node(), &answer);
    return user_copy_out(record, &answer, sizeof answer);
}

// A path where the simulated trees lie: their file at its host path, else the path itself.
template <typename Stat>
__attribute__((noinline)) int stat_in_trees(int dirfd, const char *path, Stat *record, int flags, StatAtFunction<Stat> *next)
{
    char mapped[PATH_MAX];
    return board_path(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, mapped) == BoardPathKind::mapped
               ? next(AT_FDCWD, mapped, record, flags)
               : next(dirfd, path, record, flags);
}

// fstatat as the board answers it; next is the C library's fstatat for this record (looked up by the
// caller), which gets every path and descriptor that is not the board's.
template <typename Stat>
int stat_at(int dirfd, const char *path, Stat *record, int flags, StatAtFunction<Stat> *next)
{
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (path == nullptr) {
        return next(dirfd, path, record, flags);  // the kernel's EFAULT
    }
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') {
        return stat_is_bus_descriptor(dirfd) ? stat_result(stat_node(record)) : next(dirfd, path, record, flags);
    }
    if (board_path_in_trees(path)) {
        return stat_in_trees(dirfd, path, record, flags, next);
    }
    int error = 0;
    if (stat_bus_path(dirfd, path, flags, &error)) {
        return stat_result(error == 0 ? stat_node(record) : error);
    }
    return next(dirfd, path, record, flags);
}

template <typename Stat>
StatAtFunction<Stat> *stat_next(void **slot, const char *name)
{
    return reinterpret_cast<StatAtFunction<Stat> *>(real_libc_lookup(slot, name));
}
