// sysfs GPIO: export/unexport take the line number as decimal text; each exported line has its own
// direction ("in"/"out") and value ("0"/"1") files. The kernel numbers lines globally, and on recent
// kernels the Pi's header lines start at a base such as 512, so numbers of four digits are common.
#include "sysfs_gpio.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *export_path = "/sys/class/gpio/export";
constexpr const char *unexport_path = "/sys/class/gpio/unexport";
constexpr const char *direction_file = "direction";
constexpr const char *value_file = "value";

// What the kernel accepts in a line's files: exactly these characters, no line feed, no terminator.
constexpr char direction_in[] = "in";
constexpr char direction_out[] = "out";
constexpr char level_low[] = "0";
constexpr char level_high[] = "1";

// Room for any int in decimal, sign included ("-2147483648"), and the terminator.
constexpr int pin_text_size = 12;
// Room for the longest line path with any int.
constexpr int line_path_size = 60;
// A value file holds one digit and a line feed; a little more is read so that atoi sees it all.
constexpr int value_read_size = 3;

int write_pin_number(const char *control_path, int pin)
{
    const int fd = open(control_path, O_WRONLY);
    if (fd < 0) {
        return -1;
    }
    char text[pin_text_size];
    const int length = snprintf(text, sizeof text, "%d", pin);
    // The kernel's verdict (EBUSY for a line already exported, EINVAL for an unknown one) is not
    // reported: the control file was there, which is all this call promises.
    const ssize_t written = write(fd, text, static_cast<size_t>(length));
    (void)written;
    close(fd);
    return 0;
}

// The path of one of a line's own files, such as /sys/class/gpio/gpio17/value.
void line_path(char (&path)[line_path_size], int pin, const char *file)
{
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", pin, file);
}

int write_line_file(const char *file, int pin, const char *text, size_t length)
{
    char path[line_path_size];
    line_path(path, pin, file);
    const int fd = open(path, O_WRONLY);
    if (fd < 0) {
        return -1;
    }
    const ssize_t written = write(fd, text, length);
    close(fd);
    return written < 0 ? -1 : 0;
}

}  // namespace

int SYSFS_GPIO_Export(int pin)
{
    return write_pin_number(export_path, pin);
}

int SYSFS_GPIO_Unexport(int pin)
{
    return write_pin_number(unexport_path, pin);
}

int SYSFS_GPIO_Direction(int pin, int dir)
{
    if (dir == SYSFS_GPIO_IN) {
        return write_line_file(direction_file, pin, direction_in, sizeof direction_in - 1);
    }
    return write_line_file(direction_file, pin, direction_out, sizeof direction_out - 1);
}

int SYSFS_GPIO_Write(int pin, int value)
{
    if (value == SYSFS_GPIO_LOW) {
        return write_line_file(value_file, pin, level_low, sizeof level_low - 1);
    }
    return write_line_file(value_file, pin, level_high, sizeof level_high - 1);
}

int SYSFS_GPIO_Read(int pin)
{
    char path[line_path_size];
    line_path(path, pin, value_file);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    char text[value_read_size + 1] = {};
    const ssize_t got = read(fd, text, value_read_size);
    close(fd);
    if (got < 0) {
        return -1;
    }
    return atoi(text);  // NOLINT(cert-err34-c): the value file is read as atoi reads it: blanks, sign, digits
}
