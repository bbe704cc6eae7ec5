// The built-in text lives in an anonymous memory file, so nothing is left behind on the host and the
// program gets an ordinary descriptor that reads, seeks and closes like the real file.
#include "preload/issue_file.h"

#include "board/board_setup.h"
#include "board/real_libc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr const char *issue_path = "/etc/issue";
// What /etc/issue holds on Raspbian 12: the name, the getty escapes for kernel and line, a blank line.
constexpr char raspbian_issue[] = "Raspbian GNU/Linux 12 \\n \\l\n\n";

int built_in_text(bool close_on_exec)
{
    const int fd = memfd_create("issue", close_on_exec ? MFD_CLOEXEC : 0u);
    if (fd < 0) {
        return -1;
    }
    const std::size_t length = sizeof raspbian_issue - 1;
    if (real_write(fd, raspbian_issue, length) != static_cast<ssize_t>(length) || lseek(fd, 0, SEEK_SET) != 0) {
        const int error_number = errno;
        real_close(fd);
        errno = error_number;
        return -1;
    }
    return fd;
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
        errno = ENOENT;
        return -1;
    }
    if (config->issue_path[0] != '\0') {
        return real_open(config->issue_path, flags, 0);
    }
    return built_in_text((flags & O_CLOEXEC) != 0);
}

FILE *issue_file_fopen(const char *mode)
{
    const BoardConfig *config = board_config();
    if (config->issue_missing) {
        errno = ENOENT;
        return nullptr;
    }
    if (config->issue_path[0] != '\0') {
        return real_fopen(config->issue_path, mode);
    }
    const int fd = built_in_text(std::strchr(mode, 'e') != nullptr);
    if (fd < 0) {
        return nullptr;
    }
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        const int error_number = errno;
        real_close(fd);
        errno = error_number;
    }
    return stream;
}
