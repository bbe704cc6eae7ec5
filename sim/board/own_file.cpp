// Safe opening of the board's own files.
#include "board/own_file.h"

#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Others may create files in a directory with any of these bits: a sticky one such as /tmp, or one
// that is writable by its group or by everyone.
constexpr mode_t shared_directory_bits = S_ISVTX | S_IWGRP | S_IWOTH;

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
