// Bus trace lines. The trace file is opened for each line and closed again, so the program's set of
// descriptors stays as it would be on the real board.
#include "board/trace.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/i2c_limits.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr mode_t trace_file_mode = 0644;
constexpr std::int64_t ns_per_microsecond = 1000;
constexpr std::int64_t microseconds_per_second = 1000000;
// The largest i2c-dev message, three characters a byte, plus stamp and event.
constexpr std::size_t line_size = I2C_DEV_MAX_MESSAGE_LENGTH * 3 + 128;
constexpr std::size_t errno_name_size = 16;
// An event with its errno name: "open <path> ENOENT".
constexpr std::size_t event_text_size = PATH_MAX + 64;

const char *trace_path(void)
{
    const char *path = board_config()->trace_path;
    return path[0] == '\0' ? nullptr : path;
}

// "12.100250 " at the start of line; returns its length.
int put_stamp(char *line, std::size_t size)
{
    const std::int64_t us = board_clock_now() / ns_per_microsecond;
    return std::snprintf(line, size, "%lld.%06lld ", static_cast<long long>(us / microseconds_per_second),
                         static_cast<long long>(us % microseconds_per_second));
}

void append_line(const char *line, std::size_t length)
{
    const char *path = trace_path();
    if (path == nullptr) {
        return;
    }
    const int saved_errno = errno;
    const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, trace_file_mode);
    if (fd >= 0) {
        const ssize_t written = real_write(fd, line, length);
        (void)written;
        real_close(fd);
    }
    errno = saved_errno;
}

std::size_t clamp_length(int length, std::size_t size)
{
    if (length < 0) {
        return 0;
    }
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}

}  // namespace

const char *trace_errno_name(int error_number, char *buffer, std::size_t size)
{
    const char *name = strerrorname_np(error_number);
    if (name != nullptr) {
        return name;
    }
    std::snprintf(buffer, size, "%d", error_number);
    return buffer;
}

void trace_event(const char *event)
{
    if (trace_path() == nullptr) {
        return;
    }
    char line[line_size];
    std::size_t length = clamp_length(put_stamp(line, sizeof line), sizeof line);
    length += clamp_length(std::snprintf(line + length, sizeof line - length, "%s\n", event), sizeof line - length);
    append_line(line, length);
}

void trace_event_error(const char *event, int error_number)
{
    char name_buffer[errno_name_size];
    char text[event_text_size];
    std::snprintf(text, sizeof text, "%s %s", event, trace_errno_name(error_number, name_buffer, sizeof name_buffer));
    trace_event(text);
}

void trace_message(bool after_repeated_start, bool read, std::uint16_t address, const std::uint8_t *bytes,
                   std::size_t length, int error_number)
{
    if (trace_path() == nullptr) {
        return;
    }
    char line[line_size];
    std::size_t used = clamp_length(put_stamp(line, sizeof line), sizeof line);
    used += clamp_length(std::snprintf(line + used, sizeof line - used, "%s%s 0x%02x", after_repeated_start ? "+" : "",
                                       read ? "read" : "write", static_cast<unsigned>(address)),
                         sizeof line - used);
    if (error_number != 0) {
        char name_buffer[errno_name_size];
        used += clamp_length(std::snprintf(line + used, sizeof line - used, " %s",
                                           trace_errno_name(error_number, name_buffer, sizeof name_buffer)),
                             sizeof line - used);
    } else {
        for (std::size_t i = 0; i < length && i < I2C_DEV_MAX_MESSAGE_LENGTH; ++i) {
            used += clamp_length(std::snprintf(line + used, sizeof line - used, " %02x", static_cast<unsigned>(bytes[i])),
                                 sizeof line - used);
        }
    }
    used += clamp_length(std::snprintf(line + used, sizeof line - used, "\n"), sizeof line - used);
    append_line(line, used);
}
