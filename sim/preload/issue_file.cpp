// The built-in text lives in an anonymous memory file, so nothing is left behind on the host and the
// program gets an ordinary descriptor that reads, seeks and closes like the real file.
#include "preload/issue_file.h"

#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/real_libc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *issue_path = "/etc/issue";
// What /etc/issue holds on Raspbian 12: the name, the getty escapes for kernel and line, a blank line.
constexpr char raspbian_issue[] = "Raspbian GNU/Linux 12 \\n \\l\n\n";

// The built-in text is sealed read-only, which also tells its descriptors from any other.
constexpr unsigned issue_seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A descriptor of the built-in text, or -errno.
int built_in_text(bool close_on_exec)
{
    const int fd = memfd_create("issue", MFD_ALLOW_SEALING | (close_on_exec ? MFD_CLOEXEC : 0u));
    if (fd < 0) {
        return -errno;
    }
    const std::size_t length = sizeof raspbian_issue - 1;
    if (real_write(fd, raspbian_issue, length) != static_cast<ssize_t>(length) || lseek(fd, 0, SEEK_SET) != 0 ||
        fcntl(fd, F_ADD_SEALS, issue_seals) != 0) {
        const int error_number = errno;
        real_close(fd);
        return -error_number;
    }
    return fd;
}

int opened(int fd)
{
    return fd < 0 ? -errno : fd;
}

}  // namespace

bool issue_file_is_path(const char *path)
{
    return std::strcmp(path, issue_path) == 0;
}

int issue_file_open(int flags)
{
    const BoardConfig *config = board_config();
    if (config->issue_missing) {
        return -ENOENT;
    }
    // /etc/issue is root's and read-only to a program on the board; the file served for it (the
    // user's own, with --issue) must never be written or truncated through it.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0) {
        return -EACCES;
    }
    if (config->issue_path[0] != '\0') {
        return opened(real_open(config->issue_path, flags, 0));
    }
    return built_in_text((flags & O_CLOEXEC) != 0);
}

bool issue_file_is(int fd)
{
    const BoardConfig *config = board_config();
    const int saved_errno = errno;
    bool issue = false;
    if (config->issue_path[0] == '\0') {
        issue = fcntl(fd, F_GET_SEALS) == static_cast<int>(issue_seals);
    } else {
        struct stat file = {};
        struct stat served = {};
        issue = fstat(fd, &file) == 0 && stat(config->issue_path, &served) == 0 && file.st_dev == served.st_dev &&
                file.st_ino == served.st_ino;
    }
    errno = saved_errno;
    return issue;
}

ssize_t issue_file_read(int fd, void *buf, std::size_t count)
{
    // The read itself is not held: on a FIFO it may block, and a signal must end that as it would.
    const ssize_t got = real_read(fd, buf, count);
    const ssize_t result = got < 0 ? -errno : got;
    if (board_sigint_at_issue_pending()) {
        board_sigint_raise_at_issue();  // as a signal that came during the read, delivered as it returns
    }
    return result;
}

int issue_file_fopen(const char *mode, FILE **stream)
{
    const BoardConfig *config = board_config();
    *stream = nullptr;
    if (config->issue_missing) {
        return -ENOENT;
    }
    if (std::strpbrk(mode, "wa+") != nullptr) {
        return -EACCES;  // read-only, as issue_file_open
    }
    if (config->issue_path[0] != '\0') {
        *stream = real_fopen(config->issue_path, mode);
        return *stream == nullptr ? -errno : 0;
    }
    const int fd = built_in_text(std::strchr(mode, 'e') != nullptr);
    if (fd < 0) {
        return fd;
    }
    *stream = fdopen(fd, mode);
    if (*stream == nullptr) {
        const int error_number = errno;
        real_close(fd);
        return -error_number;
    }
    return 0;
}
