// Safe opening of the board's own files and the descriptors that hold them.
#include "board/own_file.h"

#include "board/real_libc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The state file and the trace.
constexpr std::size_t kept_slots = OWN_FILE_MOST;
// The kept descriptors sit among the highest numbers below the descriptor limit, where a program's
// own descriptors arrive last, with a few free numbers beside them to step aside to. The limit counts
// only up to highest_kept_fd, so that a huge one does not make the kernel grow the process's
// descriptor table to match.
constexpr rlim_t highest_kept_fd = 1024;
constexpr rlim_t room_below_limit = 4 * kept_slots;
constexpr int lowest_kept_fd = 3;
// Others may create files in a directory with any of these bits: a sticky one such as /tmp, or one
// that is writable by its group or by everyone.
constexpr mode_t shared_directory_bits = S_ISVTX | S_IWGRP | S_IWOTH;

int *slots[kept_slots];

int kept_fd_base(void)
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return lowest_kept_fd;
    }
    const rlim_t top = std::min(limit.rlim_cur, highest_kept_fd);
    return top > room_below_limit + lowest_kept_fd ? static_cast<int>(top - room_below_limit) : lowest_kept_fd;
}

// The directory part of path ("/" for "/x", "." for "x") into directory.
void directory_of(const char *path, char (&directory)[PATH_MAX])
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return;
    }
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(directory, path, length);
    directory[length] = '\0';
}

bool planted_by_another_user(int directory_fd, int fd)
{
    struct stat file = {};
    struct stat directory = {};
    if (fstat(fd, &file) != 0 || fstat(directory_fd, &directory) != 0) {
        return true;
    }
    // A directory is shared when others may write to it, or when it belongs to somebody else than this
    // user and root: its owner can put any file there.
    const bool shared = (directory.st_mode & shared_directory_bits) != 0 ||
                        (directory.st_uid != geteuid() && directory.st_uid != 0);
    return file.st_uid != geteuid() && shared;
}

}  // namespace

int own_file_open(const char *path, int flags, mode_t mode)
{
    if (std::strlen(path) >= PATH_MAX) {
        return -ENAMETOOLONG;
    }
    char directory[PATH_MAX];
    directory_of(path, directory);
    const int directory_fd = real_open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory_fd < 0) {
        return -errno;
    }
    const char *slash = std::strrchr(path, '/');
    const char *name = slash == nullptr ? path : slash + 1;
    // O_NONBLOCK: a FIFO planted at the path must not hang the open; it is cleared again below.
    const int fd = real_openat(directory_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    int status = fd >= 0 ? 0 : -errno;
    if (fd >= 0 && planted_by_another_user(directory_fd, fd)) {
        status = -EPERM;
    }
    if (status == 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        status = -errno;
    }
    real_close(directory_fd);
    if (status != 0) {
        if (fd >= 0) {
            real_close(fd);
        }
        return status;
    }
    return fd;
}

const char *own_file_reason(int error_number)
{
    switch (error_number) {
    case ELOOP:
        return "is a symbolic link, which the board never follows";
    case EPERM:
        return "belongs to another user in a shared directory";
    default:
        return std::strerror(error_number);
    }
}

int own_file_keep(int fd, int *slot)
{
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kept_fd_base());
    if (high >= 0) {
        real_close(fd);
        fd = high;
    }
    __atomic_store_n(slot, fd, __ATOMIC_RELEASE);
    for (int *&free_slot : slots) {
        if (free_slot == nullptr || free_slot == slot) {
            free_slot = slot;
            break;
        }
    }
    return fd;
}

void own_file_make_room(int fd)
{
    if (fd < 0) {
        return;
    }
    for (int *slot : slots) {
        if (slot == nullptr || __atomic_load_n(slot, __ATOMIC_ACQUIRE) != fd) {
            continue;
        }
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kept_fd_base());
        if (moved < 0) {
            // Every higher number taken: the board's file goes with the program's call.
            real_libc_report("boardsim: no free descriptor to keep the board's state or trace file on; it is closed\n");
        }
        __atomic_store_n(slot, moved, __ATOMIC_RELEASE);
        real_close(fd);
    }
}

int own_file_kept(int *fds, int room)
{
    int count = 0;
    for (int *slot : slots) {
        const int fd = slot == nullptr ? -1 : __atomic_load_n(slot, __ATOMIC_ACQUIRE);
        if (fd < 0 || count == room) {
            continue;
        }
        int at = count++;
        for (; at > 0 && fds[at - 1] > fd; --at) {
            fds[at] = fds[at - 1];
        }
        fds[at] = fd;
    }
    return count;
}

void own_file_close_all(void)
{
    for (int *slot : slots) {
        if (slot == nullptr) {
            continue;
        }
        const int fd = __atomic_exchange_n(slot, -1, __ATOMIC_ACQ_REL);
        if (fd >= 0) {
            real_close(fd);
        }
    }
}
