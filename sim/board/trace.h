// The bus trace: one line "<stamp> <event>\n" per event, appended with a single write(2) so that lines
// of several processes never interleave and a killed process leaves only whole lines. The stamp is the
// board clock in seconds with six decimals. Nothing is written when no trace file was chosen.
#pragma once

#include <cstddef>
#include <cstdint>

// A plain event such as "open /dev/i2c-1", "bind 0x68 force", "close" or "sigint".
void trace_event(const char *event);
// An event followed by an errno name: "open /dev/i2c-1 ENOENT", "close EIO".
void trace_event_error(const char *event, int error_number);
// One I2C message: "write 0x68 02 15", "+read 0x68 23", or with error_number != 0 "write 0x50 EREMOTEIO".
// after_repeated_start marks the second and later messages of one combined transaction.
void trace_message(bool after_repeated_start, bool read, std::uint16_t address, const std::uint8_t *bytes,
                   std::size_t length, int error_number);

// The name of an errno value ("EREMOTEIO"), or its number when the C library has no name for it.
const char *trace_errno_name(int error_number, char *buffer, std::size_t size);
