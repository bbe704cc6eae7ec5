// SMBus on an adapter without SMBus of its own, as the kernel's core emulates it for the Pi's: a
// command becomes one or two I2C messages, the command byte written, then a read after a repeated
// START; a word is sent low byte first; with PEC a CRC-8 byte is appended to writes and checked on
// reads. The whole command holds the bus once, with the smbus trace events around its messages.
#pragma once

#include <cstdint>
#include <linux/i2c.h>

// The client flag that i2c-dev's I2C_PEC sets (the kernel's I2C_CLIENT_PEC); the emulation hands the
// client's flags on to its messages, so they show in the kernel's trace.
constexpr std::uint16_t i2c_client_pec = 0x04;

// One command on data, already in the board's memory, for the 7-bit address, with the client's flags
// (i2c_client_pec or 0); read_write and protocol as i2c-dev hands them on (the I2C_SMBUS_I2C_BLOCK_BROKEN
// read already turned into an I2C block read). 0 or -errno: -EOPNOTSUPP for a command that the
// emulation cannot make, -EINVAL for a block too long, -EBADMSG for a wrong PEC, or the bus's error.
int i2c_smbus_xfer(std::uint16_t address, std::uint16_t client_flags, char read_write, std::uint8_t command,
                   int protocol, i2c_smbus_data *data);
