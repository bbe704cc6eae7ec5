// The one place where every injected fault is decided, as an emulator's single transfer hook: the
// i2c-dev emulation asks it at open, bind and close, the bus asks it for each message, and nothing
// else looks at the faults. A fault holds while its window does (see board_faults.h): message windows
// are judged by the number of the message in hand (for open, bind and close, the next one to come),
// time windows by the board clock since the program started.
#pragma once

#include <cstdint>

// What happens to one message: it spends delay_ns on the bus first, then fails with error (a
// negative errno) or, with error 0, reaches the chips.
struct MessageFault {
    std::int64_t delay_ns;
    int error;
};

// 0 or -ENOENT (no-bus).
int fault_point_open(std::int64_t next_message);
// 0 or -EBUSY (bind-refused). I2C_SLAVE_FORCE is never refused, as in the kernel.
int fault_point_bind(std::int64_t next_message, bool force);
// 0 or -EIO (close-fails).
int fault_point_close(std::int64_t next_message);
// Message number (from 1) to address: slow and timeout add their time; timeout fails it with
// -ETIMEDOUT, else absent and nack with -EREMOTEIO.
MessageFault fault_point_message(std::int64_t number, std::uint16_t address);
