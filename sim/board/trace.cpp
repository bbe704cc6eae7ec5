// Bus trace lines, each written with one system call to the file opened for it and closed again, so
// the board holds no descriptor that a program could close or overwrite between its calls. Lines are put together without printf: a trace line
// is made for every bus message, and the stack of a small thread has to hold it.
//
// The trace is an observer: a line that cannot be written (no descriptor free, no space left, the
// file removed or swapped) is lost, the process says so once on standard error, and the bus call
// goes on with the result it had. Only a trace file refused at start-up stops the bus (EIO), as the
// launcher itself refuses to start on one.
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
#include <sys/mman.h>
#include <sys/resource.h>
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
// A name is written with every byte that is not a printable ASCII character other than the space,
// and the backslash itself, as "\xNN": a line then never holds a line feed of a name, its fields are
// split by single spaces, and every line is plain ASCII.
constexpr unsigned char first_plain_byte = '!';
constexpr unsigned char last_plain_byte = '~';
constexpr char escape_mark = '\\';
constexpr std::size_t escaped_byte_size = 4;  // "\x0a"
// An escaped name up to this size is put together on the stack; a longer one in a scratch mapping.
constexpr std::size_t name_on_stack = 256;

// Whether lines are written (an int, for the atomic operations on it). unchecked: the file could not
// be looked at when the process started for want of a descriptor or of room, so the first line that
// can does that check and notes the file.
enum TraceState : int { trace_off, trace_on, trace_unchecked, trace_refused };

int trace_state = trace_off;
bool kernel_format;
// The file that was checked, by path and identity: each line opens the path again, never through a
// symbolic link, and writes only when it is still that same file.
char trace_path[PATH_MAX];
dev_t trace_device;
ino_t trace_inode;
int refusal = 0;
bool refusal_reported;
bool loss_reported;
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

bool written_plain(unsigned char byte)
{
    return byte >= first_plain_byte && byte <= last_plain_byte && byte != escape_mark;
}

std::size_t escaped_length(const char *name)
{
    std::size_t length = 0;
    for (const char *at = name; *at != '\0'; ++at) {
        length += written_plain(static_cast<unsigned char>(*at)) ? 1 : escaped_byte_size;
    }
    return length;
}

// name with its bytes escaped into out, which holds escaped_length(name) characters.
void put_escaped(char *out, const char *name)
{
    for (const char *at = name; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (written_plain(byte)) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        *out++ = escape_mark;
        *out++ = 'x';
        *out++ = hex_digits[byte >> nibble_bits];
        *out++ = hex_digits[byte & nibble_mask];
    }
}

iovec piece(const char *text, std::size_t length)
{
    return iovec{const_cast<char *>(text), length};
}

iovec text_piece(const char *text)
{
    return piece(text, std::strlen(text));
}

void refuse(int error_number)
{
    refusal = error_number;
    __atomic_store_n(&trace_state, trace_refused, __ATOMIC_RELEASE);
}

// Why the file is not written, for the user.
const char *reason_text(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return "was removed";
    case ESTALE:
        return "was replaced by another file";
    default:
        return own_file_reason(error_number);
    }
}

// "boardsim: trace file PATH: REASON" and the outcome on standard error, with one write(2).
void report(const char *outcome, int error_number)
{
    const iovec pieces[] = {text_piece("boardsim: trace file "), text_piece(trace_path), text_piece(": "),
                            text_piece(reason_text(error_number)), text_piece(outcome)};
    const ssize_t written = writev(STDERR_FILENO, pieces, sizeof pieces / sizeof pieces[0]);
    (void)written;
}

// A line that could not be written is lost; the first loss of the process is told on standard error.
void lose_line(int error_number)
{
    if (!__atomic_exchange_n(&loss_reported, true, __ATOMIC_ACQ_REL)) {
        report(": trace lines are lost, the bus goes on\n", error_number);
    }
}

void note_file(const struct stat &status)
{
    __atomic_store_n(&trace_device, status.st_dev, __ATOMIC_RELAXED);
    __atomic_store_n(&trace_inode, status.st_ino, __ATOMIC_RELAXED);
}

// The start-up check: the file opened as the board's own (created when missing) and noted. Returns
// the descriptor or -errno.
int check_file(const char *path, struct stat *status)
{
    const int fd = trace_open_file(path);
    if (fd < 0) {
        return fd;
    }
    if (fstat(fd, status) != 0) {
        const int error_number = errno;
        real_close(fd);
        return -error_number;
    }
    note_file(*status);
    return fd;
}

// The trace file opened again for one line, with its status; -errno when it cannot be opened or its
// path is now a symbolic link (-ELOOP) or another file (-ESTALE).
int reopen(struct stat *status)
{
    if (__atomic_load_n(&trace_state, __ATOMIC_ACQUIRE) == trace_unchecked) {
        const int fd = check_file(trace_path, status);
        if (fd >= 0) {
            __atomic_store_n(&trace_state, trace_on, __ATOMIC_RELEASE);
        }
        return fd;
    }
    const int fd = real_open(trace_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        return -errno;
    }
    int error_number = fstat(fd, status) != 0 ? errno : 0;
    if (error_number == 0 && (status->st_dev != __atomic_load_n(&trace_device, __ATOMIC_RELAXED) ||
                              status->st_ino != __atomic_load_n(&trace_inode, __ATOMIC_RELAXED))) {
        error_number = ESTALE;
    }
    if (error_number != 0) {
        real_close(fd);
        return -error_number;
    }
    return fd;
}

bool tracing(void)
{
    const int state = __atomic_load_n(&trace_state, __ATOMIC_ACQUIRE);
    return state == trace_on || state == trace_unchecked;
}

// Whether a line of length bytes stays within the size that the process may give a file: past it
// the kernel would end the program with SIGXFSZ.
bool within_file_size_limit(const struct stat &status, std::size_t length)
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    return static_cast<std::uint64_t>(status.st_size) + length <= static_cast<std::uint64_t>(limit.rlim_cur);
}

// A write that ended within the line (the file system ran out of room) leaves no piece of a line
// behind: the piece is cut off again when nothing was appended after it.
void cut_partial_line(int fd, ssize_t written)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat status = {};
    if (end >= written && fstat(fd, &status) == 0 && status.st_size == end) {
        const int cut = ftruncate(fd, end - written);
        (void)cut;
    }
}

// Writes the line with one system call: a plain write(2) from the stack when it fits there (the
// common case, and cheaper in the kernel than writev), else writev(2) of the pieces where they are.
// Returns 0 or -errno.
int write_whole(int fd, const iovec *line, int count, std::size_t total)
{
    ssize_t written = 0;
    if (total <= line_on_stack) {
        char text[line_on_stack];
        std::size_t used = 0;
        for (int i = 0; i < count; ++i) {
            std::memcpy(text + used, line[i].iov_base, line[i].iov_len);
            used += line[i].iov_len;
        }
        written = real_write(fd, text, used);
    } else {
        written = writev(fd, line, count);
    }
    if (written < 0) {
        return -errno;
    }
    if (static_cast<std::size_t>(written) < total) {
        cut_partial_line(fd, written);
        return -ENOSPC;
    }
    return 0;
}

// Opens the file, writes the line as one piece, closes the file; 0 or -errno.
int append_line(const iovec *line, int count, std::size_t total)
{
    struct stat status = {};
    const int fd = reopen(&status);
    if (fd < 0) {
        return fd;
    }
    const int written = within_file_size_limit(status, total) ? write_whole(fd, line, count, total) : -EFBIG;
    real_close(fd);
    return written;
}

// The first piece (the stamp, or nothing), the pieces and the line feed as one line; a line that
// cannot be written is lost.
void write_line_after(iovec first, const iovec *pieces, int count)
{
    iovec line[most_pieces + 2];
    line[0] = first;
    std::size_t total = line[0].iov_len + 1;
    for (int i = 0; i < count; ++i) {
        line[i + 1] = pieces[i];
        total += pieces[i].iov_len;
    }
    line[count + 1] = iovec{const_cast<char *>("\n"), 1};
    const int saved_errno = errno;
    const int status = append_line(line, count + 2, total);
    if (status != 0) {
        lose_line(-status);
    }
    errno = saved_errno;
}

template <std::size_t count>
void write_line(const iovec (&pieces)[count])
{
    static_assert(count <= most_pieces, "room for the stamp and the line feed");
    char stamp[stamp_size];
    const char *stamp_begin = put_stamp(stamp);
    write_line_after(piece(stamp_begin, static_cast<std::size_t>(stamp + sizeof stamp - stamp_begin)), pieces,
                     static_cast<int>(count));
}

// The board's own events: written in its own format only.
bool tracing_board_events(void)
{
    return tracing() && !kernel_format;
}

// Room for an escaped name: on the stack for a short one, else a scratch mapping (a name of PATH_MAX
// bytes can take four times that). bytes() is nullptr when the mapping failed.
class EscapedName {
public:
    explicit EscapedName(std::size_t length) : mapped_size_(length > sizeof small_ ? length : 0)
    {
        text_ = small_;
        if (mapped_size_ != 0) {
            void *at = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            text_ = at == MAP_FAILED ? nullptr : static_cast<char *>(at);
        }
    }
    ~EscapedName()
    {
        if (mapped_size_ != 0 && text_ != nullptr) {
            munmap(text_, mapped_size_);
        }
    }
    EscapedName(const EscapedName &) = delete;
    EscapedName &operator=(const EscapedName &) = delete;
    char *text(void) const
    {
        return text_;
    }

private:
    char small_[name_on_stack] = {};
    std::size_t mapped_size_;
    char *text_;
};

}  // namespace

int trace_open_file(const char *path)
{
    return own_file_open(path, O_WRONLY | O_APPEND | O_CREAT, trace_file_mode);
}

void trace_attach(const char *path, bool kernel_lines)
{
    kernel_format = kernel_lines;
    if (path[0] == '\0') {
        return;
    }
    std::snprintf(trace_path, sizeof trace_path, "%s", path);
    struct stat status = {};
    const int fd = check_file(path, &status);
    if (fd >= 0) {
        real_close(fd);
        __atomic_store_n(&trace_state, trace_on, __ATOMIC_RELEASE);
        return;
    }
    const int error_number = -fd;
    // Out of descriptors or room at this moment: the setting itself is sound, so the lines check it.
    const bool of_the_moment = error_number == EMFILE || error_number == ENFILE || error_number == ENOSPC ||
                               error_number == EDQUOT || error_number == ENOMEM;
    if (of_the_moment) {
        __atomic_store_n(&trace_state, trace_unchecked, __ATOMIC_RELEASE);
    } else {
        refuse(error_number);
    }
}

bool trace_usable(void)
{
    if (__atomic_load_n(&trace_state, __ATOMIC_ACQUIRE) != trace_refused) {
        return true;
    }
    if (!__atomic_exchange_n(&refusal_reported, true, __ATOMIC_ACQ_REL)) {
        const int saved_errno = errno;
        report(": the bus fails with EIO\n", refusal);
        errno = saved_errno;
    }
    return false;
}

void trace_event(const char *event)
{
    if (!tracing_board_events()) {
        return;
    }
    const iovec pieces[] = {text_piece(event)};
    write_line(pieces);
}

void trace_event_error(const char *event, int error_number)
{
    if (!tracing_board_events()) {
        return;
    }
    char buffer[errno_text_size];
    const char *name = trace_errno_name(error_number, buffer);
    const iovec pieces[] = {text_piece(event), text_piece(" "), text_piece(name)};
    write_line(pieces);
}

void trace_named_event(const char *event, const char *name, int error_number)
{
    if (!tracing_board_events()) {
        return;
    }
    const std::size_t length = escaped_length(name);
    EscapedName escaped(length);
    if (escaped.text() == nullptr) {
        lose_line(ENOMEM);
        return;
    }
    put_escaped(escaped.text(), name);
    char buffer[errno_text_size];
    const char *error_name = error_number != 0 ? trace_errno_name(error_number, buffer) : "";
    const iovec pieces[] = {text_piece(event), text_piece(" "), piece(escaped.text(), length),
                            text_piece(error_number != 0 ? " " : ""), text_piece(error_name)};
    write_line(pieces);
}

void trace_message(bool after_repeated_start, bool read, std::uint16_t address, const std::uint8_t *bytes,
                   std::size_t length, int error_number)
{
    if (!tracing_board_events()) {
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

bool trace_kernel_lines(void)
{
    return tracing() && kernel_format;
}

void trace_plain_line(const char *text, std::size_t length)
{
    if (!tracing()) {
        return;
    }
    const iovec pieces[] = {piece(text, length)};
    write_line_after(piece("", 0), pieces, 1);
}
