// The simulated sysfs GPIO tree. A line is a directory gpioN holding the files direction and value.
#include "preload/gpio_tree.h"

#include "preload/sysfs_text.h"
#include "preload/user_memory.h"

#include "board/board_setup.h"
#include "board/gpio_lines.h"
#include "board/real_libc.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char sysfs_gpio_root[] = "/sys/class/gpio";
constexpr const char *export_name = "/export";
constexpr const char *unexport_name = "/unexport";
constexpr const char *direction_name = "direction";
constexpr const char *value_name = "value";
constexpr const char *line_prefix = "/gpio";

constexpr char direction_in[] = "in\n";
constexpr char direction_out[] = "out\n";
constexpr char level_low[] = "0\n";
constexpr char level_high[] = "1\n";

constexpr mode_t line_dir_mode = 0755;
constexpr mode_t line_file_mode = 0644;
// Room for what a control or line file can sensibly be given ("0x0000000000000035\n"); the kernel
// reads more (a page), but a longer text could only be a number with many leading zeros.
constexpr std::size_t longest_text = GPIO_TREE_JUDGED_SIZE - 1;
// The kernel hands at most a page of one write to a sysfs attribute, and the write then says so.
constexpr std::size_t sysfs_write_most = 4096;
// "/proc/self/fd/" and any descriptor number: a small buffer keeps a call within a small stack.
constexpr std::size_t proc_fd_path_size = 32;

bool simulated(void)
{
    return board_config()->gpio_dir[0] != '\0';
}

// Path of a file of line in the tree; name nullptr for the line's directory.
bool line_path(char (&path)[PATH_MAX], long line, const char *name)
{
    const char *dir = board_config()->gpio_dir;
    const int length = name == nullptr ? std::snprintf(path, sizeof path, "%s/gpio%ld", dir, line)
                                       : std::snprintf(path, sizeof path, "%s/gpio%ld/%s", dir, line, name);
    return length > 0 && length < static_cast<int>(sizeof path);
}

// The line number written to export or unexport: 0, -EINVAL for no number or a line the Pi has not,
// -ERANGE for a number out of the kernel's range.
int parse_line(const char *text, long *line)
{
    std::int64_t value = 0;
    const int status = sysfs_parse_long(text, &value);
    if (status != 0) {
        return status;
    }
    // Any number that is no line of the chip (board/gpio_lines.h) is refused as the kernel refuses it.
    if (value < gpio_chip_base || value >= gpio_chip_base + gpio_chip_lines) {
        return -EINVAL;
    }
    *line = static_cast<long>(value);
    return 0;
}

// 0, or -errno (-EIO for a short write).
int write_whole_file(const char *path, const char *text, int flags)
{
    const int fd = real_open(path, O_WRONLY | O_CLOEXEC | flags, line_file_mode);
    if (fd < 0) {
        return -errno;
    }
    const std::size_t length = std::strlen(text);
    const ssize_t written = real_write(fd, text, length);
    const int status = written == static_cast<ssize_t>(length) ? 0 : written < 0 ? -errno : -EIO;
    real_close(fd);
    return status;
}

// The paths of an exported line's directory and its two files.
struct LinePaths {
    char dir[PATH_MAX];
    char direction[PATH_MAX];
    char value[PATH_MAX];
};

bool line_paths(LinePaths *paths, long line)
{
    return line_path(paths->dir, line, nullptr) && line_path(paths->direction, line, direction_name) &&
           line_path(paths->value, line, value_name);
}

int export_line(long line)
{
    LinePaths paths = {};
    if (!line_paths(&paths, line)) {
        return -EINVAL;
    }
    if (mkdir(paths.dir, line_dir_mode) != 0) {
        return errno == EEXIST ? -EBUSY : -errno;  // exporting an exported line
    }
    const int create = O_CREAT | O_TRUNC;
    const int status = write_whole_file(paths.direction, direction_in, create);
    return status != 0 ? status : write_whole_file(paths.value, level_low, create);
}

int unexport_line(long line)
{
    LinePaths paths = {};
    if (!line_paths(&paths, line)) {
        return -EINVAL;
    }
    struct stat status = {};
    if (stat(paths.dir, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return -EINVAL;  // not exported
    }
    unlink(paths.direction);
    unlink(paths.value);
    return rmdir(paths.dir) == 0 ? 0 : -errno;
}

// The path of the file name beside the line file open at fd (its line's other file), found through /proc.
bool sibling_path(int fd, const char *name, char (&path)[PATH_MAX])
{
    char link_path[proc_fd_path_size];
    char own_path[PATH_MAX] = {};
    std::snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link_path, own_path, sizeof own_path - 1);
    char *slash = length > 0 ? std::strrchr(own_path, '/') : nullptr;
    if (slash == nullptr) {
        return false;
    }
    *slash = '\0';
    return std::snprintf(path, sizeof path, "%s/%s", own_path, name) < static_cast<int>(sizeof path);
}

// Whether the line whose value file is open at fd is an output: its direction file says "out".
bool line_is_output(int fd)
{
    char direction_path[PATH_MAX];
    if (!sibling_path(fd, direction_name, direction_path)) {
        return false;
    }
    const int direction_fd = real_open(direction_path, O_RDONLY | O_CLOEXEC, 0);
    if (direction_fd < 0) {
        return false;
    }
    char text[sizeof direction_out] = {};
    const ssize_t got = real_read(direction_fd, text, sizeof text - 1);
    real_close(direction_fd);
    return got > 0 && std::strcmp(text, direction_out) == 0;
}

// 0, or -errno (-EIO for a short write).
int replace_content(int fd, const char *content)
{
    const std::size_t length = std::strlen(content);
    if (ftruncate(fd, 0) != 0) {
        return -errno;
    }
    const ssize_t written = pwrite(fd, content, length, 0);
    return written == static_cast<ssize_t>(length) ? 0 : written < 0 ? -errno : -EIO;
}

// A direction write: "in", "out" or "low" (an output driven low), "high" (an output driven high), as
// the kernel's direction_store takes them; the line's value file shows the level an output drives.
int store_direction(int fd, const char *text)
{
    const bool input = sysfs_text_is(text, "in");
    const bool high = sysfs_text_is(text, "high");
    if (!input && !high && !sysfs_text_is(text, "out") && !sysfs_text_is(text, "low")) {
        return -EINVAL;
    }
    if (!input) {
        char value_path[PATH_MAX];
        if (!sibling_path(fd, value_name, value_path)) {
            return -EIO;
        }
        const int status = write_whole_file(value_path, high ? level_high : level_low, O_TRUNC);
        if (status != 0) {
            return status;
        }
    }
    return replace_content(fd, input ? direction_in : direction_out);
}

// A value write: any number the kernel's kstrtol takes, which the kernel hands to the driver as an
// int; an int other than 0 drives the line high. An input takes no level, whatever the text.
int store_value(int fd, const char *text)
{
    if (!line_is_output(fd)) {
        return -EPERM;
    }
    std::int64_t value = 0;
    const int status = sysfs_parse_long(text, &value);
    if (status != 0) {
        return status;
    }
    return replace_content(fd, static_cast<std::int32_t>(value) != 0 ? level_high : level_low);
}

// Takes count bytes of a write (at most longest_text + 1 of them) as the attribute would: as a C
// string, so text after a zero byte is not seen.
int store(GpioFile kind, int fd, const char *bytes, std::size_t count)
{
    char text[longest_text + 2] = {};
    std::memcpy(text, bytes, count < sizeof text - 1 ? count : sizeof text - 1);
    if (std::strlen(text) > longest_text) {
        return -EINVAL;
    }
    long line = 0;
    switch (kind) {
    case GpioFile::export_control:
    case GpioFile::unexport_control: {
        const int status = parse_line(text, &line);
        if (status != 0) {
            return status;
        }
        return kind == GpioFile::export_control ? export_line(line) : unexport_line(line);
    }
    case GpioFile::direction:
        return store_direction(fd, text);
    case GpioFile::value:
        return store_value(fd, text);
    default:
        return -EINVAL;
    }
}

// What the file at rest ("/export", "/gpio17/value"), a path inside the tree, stands for.
GpioFile kind_in_tree(const char *rest)
{
    const char *name = std::strrchr(rest, '/');
    if (std::strcmp(rest, export_name) == 0) {
        return GpioFile::export_control;
    }
    if (std::strcmp(rest, unexport_name) == 0) {
        return GpioFile::unexport_control;
    }
    if (std::strncmp(rest, line_prefix, std::strlen(line_prefix)) == 0 && name != nullptr && name != rest) {
        if (std::strcmp(name + 1, direction_name) == 0) {
            return GpioFile::direction;
        }
        if (std::strcmp(name + 1, value_name) == 0) {
            return GpioFile::value;
        }
    }
    return GpioFile::none;
}

// Text that reached a control file past write(): a shell's builtin echo prints through stdio inside
// the C library, which no preload sees, so "17" of `echo 17 > /sys/class/gpio/export` lands in the
// file itself. It is taken as that write would have been, when the tree is next used or the process
// ends. Nobody is left to tell of a refusal, which the kernel would have given at the write.
void settle_control(const char *name, GpioFile kind)
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s%s", board_config()->gpio_dir, name) >= static_cast<int>(sizeof path)) {
        return;
    }
    const int fd = real_open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        return;
    }
    char text[longest_text + 1] = {};
    const ssize_t got = pread(fd, text, sizeof text, 0);
    if (got > 0 && ftruncate(fd, 0) == 0) {
        store(kind, fd, text, static_cast<std::size_t>(got));
    }
    real_close(fd);
}

}  // namespace

void gpio_tree_settle_controls(void)
{
    if (!simulated()) {
        return;
    }
    const int saved_errno = errno;
    settle_control(export_name, GpioFile::export_control);
    settle_control(unexport_name, GpioFile::unexport_control);
    errno = saved_errno;
}

bool gpio_tree_map_path(const char *path, char (&mapped)[PATH_MAX], GpioFile *kind)
{
    const std::size_t root_length = sizeof sysfs_gpio_root - 1;
    if (!simulated() || std::strncmp(path, sysfs_gpio_root, root_length) != 0 ||
        (path[root_length] != '\0' && path[root_length] != '/')) {
        return false;
    }
    const char *rest = path + root_length;
    gpio_tree_settle_controls();
    if (std::snprintf(mapped, sizeof mapped, "%s%s", board_config()->gpio_dir, rest) >= static_cast<int>(sizeof mapped)) {
        return false;
    }
    *kind = kind_in_tree(rest);
    return true;
}

GpioFile gpio_tree_kind(int fd)
{
    if (!simulated()) {
        return GpioFile::none;
    }
    char link_path[proc_fd_path_size];
    char host_path[PATH_MAX] = {};
    std::snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
    const int saved_errno = errno;
    const ssize_t length = readlink(link_path, host_path, sizeof host_path - 1);
    errno = saved_errno;
    const char *dir = board_config()->gpio_dir;
    const std::size_t dir_length = std::strlen(dir);
    if (length <= 0 || std::strncmp(host_path, dir, dir_length) != 0 || host_path[dir_length] != '/') {
        return GpioFile::none;
    }
    return kind_in_tree(host_path + dir_length);
}

bool gpio_tree_refuses_writer(const char *mapped, int flags)
{
    if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_TRUNC) == 0) {
        return false;
    }
    const int saved_errno = errno;
    struct stat status = {};
    const bool read_only = stat(mapped, &status) == 0 && S_ISREG(status.st_mode) &&
                           (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    errno = saved_errno;
    return read_only;
}

int gpio_tree_open_flags(int flags)
{
    return flags & ~(O_CREAT | O_TRUNC | O_APPEND | O_EXCL);
}

int gpio_tree_content(int fd, char (&content)[GPIO_TREE_CONTENT_SIZE])
{
    const ssize_t got = pread(fd, content, sizeof content - 1, 0);
    content[got > 0 ? got : 0] = '\0';
    return got < 0 ? -errno : 0;
}

ssize_t gpio_tree_write(GpioFile kind, int fd, const void *buf, std::size_t count)
{
    // sysfs passes on no empty write, and copies the text in first, so a bad buffer gives EFAULT; no
    // text the tree takes is longer than longest_text.
    if (count == 0) {
        return 0;
    }
    char text[longest_text + 1] = {};
    const int status = user_copy_in(text, buf, count < sizeof text ? count : sizeof text);
    if (status != 0) {
        return status;
    }
    const int stored = store(kind, fd, text, count < sizeof text ? count : sizeof text);
    if (stored != 0) {
        return stored;
    }
    return static_cast<ssize_t>(count < sysfs_write_most ? count : sysfs_write_most);
}

int gpio_tree_settle_buffered(GpioFile kind, int fd, const char (&content_before)[GPIO_TREE_CONTENT_SIZE])
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end <= 0) {
        return 0;
    }
    char text[longest_text + 1] = {};
    const std::size_t count = static_cast<std::size_t>(end) < sizeof text ? static_cast<std::size_t>(end) : sizeof text;
    const ssize_t got = pread(fd, text, count, 0);
    if (got < 0) {
        return -errno;
    }
    const bool control = kind == GpioFile::export_control || kind == GpioFile::unexport_control;
    // A control file never keeps what is written to it; a refused line file keeps its old content.
    if (control && ftruncate(fd, 0) != 0) {
        return -errno;
    }
    const int status = store(kind, fd, text, static_cast<std::size_t>(got));
    if (status != 0 && !control) {
        replace_content(fd, content_before);
    }
    return status;
}
