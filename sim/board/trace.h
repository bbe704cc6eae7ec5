// The bus trace: one line "<stamp> <event>\n" per event, appended with a single write(2) so that lines
// of several processes never interleave and a killed process leaves only whole lines. The stamp is the
// board clock in seconds with six decimals. Nothing is written when no trace file was chosen. In the
// kernel's format (--trace-format ftrace, trace_kernel.h) the lines are the kernel's tracepoints' text,
// with no stamp, written the same way.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the trace file for appending as the board's own file (no symbolic link followed, no file of
// another user in a shared directory; see own_file.h), creating it when missing. Returns the
// descriptor or -errno. The launcher empties it with this; each process keeps one for its lines.
int trace_open_file(const char *path);
// Checks the trace file at set-up (an empty path: no trace) and notes which file it is. Each line
// opens it again without following a symbolic link, writes only to that same file and closes it: a
// file swapped for a link or another file while the board runs is never followed or written. A line
// that cannot be written (no descriptor free, no room left, the file removed or swapped) is lost and
// the bus goes on; the first loss of a process is told once on standard error. When the check itself
// finds no descriptor or room at set-up, the first line that can make it does. kernel_format: the
// lines are those of the kernel's i2c and smbus tracepoints (trace_kernel.h), and the board's own
// events below write nothing.
void trace_attach(const char *path, bool kernel_format);
// False when a trace was asked for but its file was refused at set-up (a symbolic link, another
// user's file in a shared directory, not a file to write): the bus then fails with EIO, and the first
// such call reports why on standard error.
bool trace_usable(void);

// Whether lines in the kernel's format are being written.
bool trace_kernel_lines(void);
// One line as it is, without a stamp: the text and a line feed, written as every line is.
void trace_plain_line(const char *text, std::size_t length);

// A plain event such as "open /dev/i2c-1", "bind 0x68 force", "close" or "sigint".
void trace_event(const char *event);
// An event followed by an errno name: "open /dev/i2c-1 ENOENT", "close EIO".
void trace_event_error(const char *event, int error_number);
// An event that names something the program chose, such as "open /dev/i2c-1" or, with error_number
// != 0, "open /dev/i2c-1 ENOENT". The name is written with each byte outside '!' to '~', and the
// backslash, as \xNN ("/tmp/a b" as "/tmp/a\x20b"), so that every line is one line of ASCII fields.
void trace_named_event(const char *event, const char *name, int error_number);
// One I2C message: "write 0x68 02 15", "+read 0x68 23", or with error_number != 0 "write 0x50 EREMOTEIO".
// after_repeated_start marks the second and later messages of one combined transaction. A message
// with more bytes than fit a line on the stack may be traced only under the board's lock.
void trace_message(bool after_repeated_start, bool read, std::uint16_t address, const std::uint8_t *bytes,
                   std::size_t length, int error_number);
