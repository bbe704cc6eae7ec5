// Bus trace lines, each written with one system call to the file opened for it and closed again, so
// the board holds no descriptor that a program could close or overwrite between its calls. Lines are put together without printf: a trace line
// is made for every bus message, and the stack of a small thread has to hold it.
#include "board/trace.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/i2c_limits.h"
#include "board/own_file.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr mode_t trace_file_mode = 0644;
constexpr std::int64_t ns_per_microsecond = 1000;
constexpr std::int64_t microseconds_per_second = 1000000;
constexpr int stamp_decimals = 6;
constexpr int decimal_base = 10;
constexpr unsigned nibble_bits = 4;
constexpr unsigned nibble_mask = 0xf;
constexpr char hex_digits[] = "0123456789abcdef";
// An i2c-dev message carries at most I2C_DEV_MAX_MESSAGE_LENGTH bytes, three characters each (" 1c").
constexpr std::size_t chars_per_byte = 3;
// Messages up to this many bytes are put together on the stack; longer ones in the static line,
// which only the holder of the board's lock uses.
constexpr std::size_t bytes_on_stack = 32;
// "<seconds>.<micro> " with the seconds of a 64-bit nanosecond clock, and "+write 0xNN".
constexpr std::size_t stamp_size = 32;
constexpr std::size_t head_size = 16;
constexpr std::size_t errno_text_size = 16;
constexpr int most_pieces = 6;
// A line that fits this is copied together and written with write(2).
constexpr std::size_t line_on_stack = 192;

// Whether lines are written (an int, for the atomic operations on it).
enum TraceState : int { trace_off, trace_on, trace_refused };

int trace_state = trace_off;
// The file that was checked at set-up, by path and identity: each line opens the path again, never
// through a symbolic link, and writes only when it is still that same file.
char trace_path[PATH_MAX];
dev_t trace_device;
ino_t trace_inode;
int refusal = 0;
bool refusal_reported;
char refused_path[PATH_MAX];
char long_message_hex[I2C_DEV_MAX_MESSAGE_LENGTH * chars_per_byte];

// The name of an errno value ("EREMOTEIO"), or its number when the C library has no name for it.
const char *trace_errno_name(int error_number, char (&buffer)[errno_text_size])
{
    const char *name = strerrorname_np(error_number);
    if (name != nullptr) {
        return name;
    }
    std::snprintf(buffer, sizeof buffer, "%d", error_number);
    return buffer;
}

// The digits of value, at least min_digits of them with leading zeros, written ending just before
// end; returns where they begin.
char *digits_before(char *end, std::uint64_t value, int min_digits)
{
    int written = 0;
    do {
        *--end = static_cast<char>('0' + value % decimal_base);
        value /= decimal_base;
        ++written;
    } while (value != 0 || written < min_digits);
    return end;
}

// "12.100250 " at the end of stamp; returns where it begins. Board time never runs below 0.
const char *put_stamp(char (&stamp)[stamp_size])
{
    const std::int64_t now = board_clock_now();
    const auto us = static_cast<std::uint64_t>(now > 0 ? now / ns_per_microsecond : 0);
    char *begin = stamp + sizeof stamp;
    *--begin = ' ';
    begin = digits_before(begin, us % microseconds_per_second, stamp_decimals);
    *--begin = '.';
    return digits_before(begin, us / microseconds_per_second, 1);
}

// " 02 15" for the bytes into out; returns its length.
std::size_t put_hex(char *out, const std::uint8_t *bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        out[chars_per_byte * i] = ' ';
        out[chars_per_byte * i + 1] = hex_digits[bytes[i] >> nibble_bits];
        out[chars_per_byte * i + 2] = hex_digits[bytes[i] & nibble_mask];
    }
    return length * chars_per_byte;
}

// The characters of text (no terminator) into out; returns their count.
std::size_t put_text(char *out, const char *text)
{
    std::size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        out[length] = text[length];
    }
    return length;
}

void refuse(const char *path, int error_number)
{
    refusal = error_number;
    std::snprintf(refused_path, sizeof refused_path, "%s", path);
    __atomic_store_n(&trace_state, trace_refused, __ATOMIC_RELEASE);
}

// The trace file opened again for one line; -1 (and the trace refused from then on) when its path
// is now a symbolic link or another file.
int reopen(void)
{
    const int fd = real_open(trace_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    struct stat status = {};
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == trace_device && status.st_ino == trace_inode) {
        return fd;
    }
    refuse(trace_path, fd < 0 ? errno : ESTALE);
    if (fd >= 0) {
        real_close(fd);
    }
    return -1;
}

bool tracing(void)
{
    return __atomic_load_n(&trace_state, __ATOMIC_ACQUIRE) == trace_on;
}

// Writes the stamp and the pieces as one line with a single system call: a plain write(2) from a
// small buffer on the stack when the line fits it (the common case, and cheaper in the kernel than
// writev), else writev(2) of the pieces where they are.
void write_line(const iovec *pieces, int count)
{
    char stamp[stamp_size];
    const char *stamp_begin = put_stamp(stamp);
    iovec line[most_pieces + 2];
    line[0] = iovec{const_cast<char *>(stamp_begin), static_cast<std::size_t>(stamp + sizeof stamp - stamp_begin)};
    std::size_t total = line[0].iov_len + 1;
    for (int i = 0; i < count; ++i) {
        line[i + 1] = pieces[i];
        total += pieces[i].iov_len;
    }
    line[count + 1] = iovec{const_cast<char *>("\n"), 1};
    const int saved_errno = errno;
    const int fd = reopen();
    if (fd < 0) {
        errno = saved_errno;
        return;
    }
    if (total <= line_on_stack) {
        char text[line_on_stack];
        std::size_t used = 0;
        for (int i = 0; i < count + 2; ++i) {
            std::memcpy(text + used, line[i].iov_base, line[i].iov_len);
            used += line[i].iov_len;
        }
        const ssize_t written = real_write(fd, text, used);
        (void)written;
    } else {
        const ssize_t written = writev(fd, line, count + 2);
        (void)written;
    }
    real_close(fd);
    errno = saved_errno;
}

iovec piece(const char *text, std::size_t length)
{
    return iovec{const_cast<char *>(text), length};
}

iovec text_piece(const char *text)
{
    return piece(text, std::strlen(text));
}

template <std::size_t count>
void write_line(const iovec (&pieces)[count])
{
    static_assert(count <= most_pieces, "room for the stamp and the line feed");
    write_line(pieces, static_cast<int>(count));
}

}  // namespace

int trace_open_file(const char *path)
{
    return own_file_open(path, O_WRONLY | O_APPEND | O_CREAT, trace_file_mode);
}

void trace_attach(const char *path)
{
    if (path[0] == '\0') {
        return;
    }
    const int fd = trace_open_file(path);
    struct stat status = {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        refuse(path, fd < 0 ? -fd : errno);
        if (fd >= 0) {
            real_close(fd);
        }
        return;
    }
    real_close(fd);
    std::snprintf(trace_path, sizeof trace_path, "%s", path);
    trace_device = status.st_dev;
    trace_inode = status.st_ino;
    __atomic_store_n(&trace_state, trace_on, __ATOMIC_RELEASE);
}

bool trace_usable(void)
{
    if (__atomic_load_n(&trace_state, __ATOMIC_ACQUIRE) != trace_refused) {
        return true;
    }
    if (!__atomic_exchange_n(&refusal_reported, true, __ATOMIC_ACQ_REL)) {
        const iovec pieces[] = {text_piece("boardsim: trace file "), text_piece(refused_path), text_piece(": "),
                                text_piece(refusal == ESTALE ? "was replaced by another file" : own_file_reason(refusal)), text_piece(": the bus fails with EIO\n")};
        const int saved_errno = errno;
        const ssize_t written = writev(STDERR_FILENO, pieces, sizeof pieces / sizeof pieces[0]);
        (void)written;
        errno = saved_errno;
    }
    return false;
}

void trace_event(const char *event)
{
    if (!tracing()) {
        return;
    }
    const iovec pieces[] = {text_piece(event)};
    write_line(pieces);
}

void trace_event_error(const char *event, int error_number)
{
    if (!tracing()) {
        return;
    }
    char buffer[errno_text_size];
    const char *name = trace_errno_name(error_number, buffer);
    const iovec pieces[] = {text_piece(event), text_piece(" "), text_piece(name)};
    write_line(pieces);
}

void trace_message(bool after_repeated_start, bool read, std::uint16_t address, const std::uint8_t *bytes,
                   std::size_t length, int error_number)
{
    if (!tracing()) {
        return;
    }
    char head[head_size];
    std::size_t used = put_text(head, after_repeated_start ? "+" : "");
    used += put_text(head + used, read ? "read 0x" : "write 0x");
    head[used++] = hex_digits[(address >> nibble_bits) & nibble_mask];
    head[used++] = hex_digits[address & nibble_mask];
    if (error_number != 0) {
        char buffer[errno_text_size];
        const char *name = trace_errno_name(error_number, buffer);
        const iovec pieces[] = {piece(head, used), text_piece(" "), text_piece(name)};
        write_line(pieces);
        return;
    }
    if (length > I2C_DEV_MAX_MESSAGE_LENGTH) {
        length = I2C_DEV_MAX_MESSAGE_LENGTH;
    }
    char short_hex[bytes_on_stack * chars_per_byte];
    char *hex = length <= bytes_on_stack ? short_hex : long_message_hex;
    const iovec pieces[] = {piece(head, used), piece(hex, put_hex(hex, bytes, length))};
    write_line(pieces);
}
