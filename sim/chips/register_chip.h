// A plain register chip, as the kernel's i2c-stub models one: 256 byte registers behind a register
// pointer that moves on by one with every byte read or written (0xff wraps to 0x00). A write's first
// byte sets the pointer and its further bytes go to the registers; a read returns the registers from
// the pointer on; an address-only message (SMBus quick) changes nothing. Registers can be marked
// unreadable (what i2cdump prints as XX on a real chip): a write that sets the pointer to one, or a
// byte written to one, is not acknowledged, and a read returns the idle bus level 0xff for it. Pure
// code: no I/O, no heap, no globals.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t REGISTER_CHIP_SIZE = 256;
constexpr std::size_t REGISTER_CHIP_MASK_BYTES = REGISTER_CHIP_SIZE / 8;
constexpr std::uint8_t REGISTER_CHIP_IDLE_BUS = 0xff;

// The chip's whole state. Trivially copyable with fixed-size members only: it lives in the board's
// shared state file.
struct RegisterChip {
    std::uint8_t regs[REGISTER_CHIP_SIZE];
    std::uint8_t unreadable[REGISTER_CHIP_MASK_BYTES];  // one bit per register, set: does not answer
    std::uint8_t pointer;
};

// All registers 0x00 and readable, pointer 0 (as i2c-stub starts).
void register_chip_power_on(RegisterChip *chip);

// One write message. False when the chip did not acknowledge all of it (a byte aimed at an unreadable
// register); the bytes before that one took effect, as on the bus.
bool register_chip_write(RegisterChip *chip, const std::uint8_t *data, std::size_t len);
void register_chip_read(RegisterChip *chip, std::uint8_t *data, std::size_t len);

bool register_chip_readable(const RegisterChip *chip, std::uint8_t reg);
void register_chip_set_readable(RegisterChip *chip, std::uint8_t reg, bool readable);
