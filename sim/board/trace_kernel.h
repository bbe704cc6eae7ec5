// The trace in the kernel's own format: the lines that the kernel's i2c and smbus tracepoints write to
// the ftrace buffer, from the event name on ("i2c_write: i2c-1 #0 a=068 f=0000 l=1 [0e]"), for the same
// traffic on the Pi's adapter, bus 1, which has no SMBus of its own: the SMBus events stand around the
// I2C messages that the kernel's emulation issues. A trace taken on a Pi compares with diff once each
// line's task, CPU and stamp columns before the event name are cut off (sim/README.md).
// Each function writes only when the trace is on in this format (trace_kernel_lines()).
#pragma once

#include "board/bus_message.h"

#include <cstddef>
#include <cstdint>
#include <linux/i2c.h>

// What the kernel's I2C core traces as a transaction begins: i2c_write (with the bytes) or i2c_read
// (the length asked for) for every message, numbered from #0, before any of them is on the bus.
void trace_kernel_transfer_begins(const BusMessage *messages, std::size_t count);
// And as it ends: i2c_reply for each read message when all were done, then i2c_result with the count
// of messages and the result, the count on success or the negative errno (ret=-121 for EREMOTEIO).
void trace_kernel_transfer_ends(const BusMessage *messages, std::size_t count, int status);

// One SMBus command as the core's __i2c_smbus_xfer sees it: the client's address and flags, the
// direction and protocol as i2c-dev hands them on, and the data (the bytes sent, then those read).
struct KernelSmbusCommand {
    std::uint16_t address;
    std::uint16_t flags;     // the client's: I2C_CLIENT_PEC with PEC on
    char read_write;         // I2C_SMBUS_READ or I2C_SMBUS_WRITE
    std::uint8_t command;
    int protocol;            // I2C_SMBUS_QUICK ... I2C_SMBUS_I2C_BLOCK_DATA
    const i2c_smbus_data *data;
};

// smbus_write (for writes and process calls, with the data sent) or smbus_read, before the messages.
void trace_kernel_smbus_begins(const KernelSmbusCommand &command);
// smbus_reply (a read that succeeded, with the data read) and smbus_result ("wr" or "rd", res=0 or
// the negative errno) after them.
void trace_kernel_smbus_ends(const KernelSmbusCommand &command, int status);
