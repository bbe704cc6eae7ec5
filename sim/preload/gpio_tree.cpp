// The simulated sysfs GPIO tree. A line is a directory gpioN holding the files direction and value.
#include "preload/gpio_tree.h"

#include "preload/user_memory.h"

#include "board/board_setup.h"
#include "board/real_libc.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr int any_number_base = 0;  // the kernel parses the line number with kstrtol(..., 0)
// Room for what a control or line file can sensibly be given ("4294967295\n").
constexpr std::size_t longest_text = 32;
constexpr char line_feed = '\n';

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

// The text of a write without its one optional trailing line feed, as the kernel's sysfs_streq().
std::size_t text_length(const char *text, std::size_t count)
{
    return count > 0 && text[count - 1] == line_feed ? count - 1 : count;
}

bool text_is(const char *text, std::size_t length, const char *word)
{
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

// The line number of an export or unexport write; false when it is not a number.
bool parse_line(const void *buf, std::size_t count, long *line)
{
    if (count == 0 || count > longest_text) {
        return false;
    }
    char text[longest_text + 1] = {};
    std::memcpy(text, buf, count);
    const std::size_t length = text_length(text, count);
    text[length] = '\0';
    char *end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const long value = std::strtol(text, &end, any_number_base);
    const bool out_of_range = errno != 0;
    errno = saved_errno;
    if (length == 0 || out_of_range || *end != '\0' || value < 0 || value > INT_MAX) {
        return false;
    }
    *line = value;
    return true;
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

// Whether the line whose value file is open at fd is an output: its direction file, found beside the
// value file through /proc, says "out".
bool line_is_output(int fd)
{
    char link_path[PATH_MAX];
    char value_path[PATH_MAX] = {};
    std::snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link_path, value_path, sizeof value_path - 1);
    char *slash = length > 0 ? std::strrchr(value_path, '/') : nullptr;
    if (slash == nullptr) {
        return false;
    }
    *slash = '\0';
    char direction_path[PATH_MAX];
    if (std::snprintf(direction_path, sizeof direction_path, "%s/%s", value_path, direction_name) >=
        static_cast<int>(sizeof direction_path)) {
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

// The normalised content for a write to a line file, or nullptr when the kernel refuses the text.
const char *line_file_content(GpioFile kind, const char *text, std::size_t count)
{
    const std::size_t length = text_length(text, count);
    if (kind == GpioFile::direction) {
        if (text_is(text, length, "in")) {
            return direction_in;
        }
        return text_is(text, length, "out") ? direction_out : nullptr;
    }
    if (text_is(text, length, "0")) {
        return level_low;
    }
    return text_is(text, length, "1") ? level_high : nullptr;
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

int store(GpioFile kind, int fd, const char *text, std::size_t count)
{
    switch (kind) {
    case GpioFile::export_control:
    case GpioFile::unexport_control: {
        long line = 0;
        if (!parse_line(text, count, &line)) {
            return -EINVAL;
        }
        return kind == GpioFile::export_control ? export_line(line) : unexport_line(line);
    }
    case GpioFile::direction:
    case GpioFile::value: {
        const char *content = line_file_content(kind, text, count);
        if (content == nullptr) {
            return -EINVAL;
        }
        if (kind == GpioFile::value && !line_is_output(fd)) {
            return -EPERM;  // the kernel sets no level on an input
        }
        return replace_content(fd, content);
    }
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
    char link_path[PATH_MAX];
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
    // sysfs copies the text in first, so a bad buffer gives EFAULT; no text the tree takes is longer
    // than longest_text.
    char text[longest_text + 1] = {};
    int status = user_copy_in(text, buf, count < sizeof text ? count : sizeof text);
    if (status != 0) {
        return status;
    }
    if (count > longest_text) {
        return -EINVAL;
    }
    status = store(kind, fd, text, count);
    return status != 0 ? status : static_cast<ssize_t>(count);
}

int gpio_tree_settle_buffered(GpioFile kind, int fd, const char (&content_before)[GPIO_TREE_CONTENT_SIZE])
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end <= 0) {
        return 0;
    }
    char text[longest_text] = {};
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
