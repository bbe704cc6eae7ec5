// The plain register chip: pointer, auto-increment with wrap, and registers that do not answer.
#include "chips/register_chip.h"

#include <cstring>

namespace {

constexpr unsigned bits_per_mask_byte = 8;

std::uint8_t mask_bit(std::uint8_t reg)
{
    return static_cast<std::uint8_t>(1U << (reg % bits_per_mask_byte));
}

// The pointer wraps from 0xff to 0x00 by the width of its type.
void advance(RegisterChip *chip)
{
    chip->pointer = static_cast<std::uint8_t>(chip->pointer + 1);
}

}  // namespace

void register_chip_power_on(RegisterChip *chip)
{
    std::memset(chip, 0, sizeof *chip);
}

bool register_chip_readable(const RegisterChip *chip, std::uint8_t reg)
{
    return (chip->unreadable[reg / bits_per_mask_byte] & mask_bit(reg)) == 0;
}

void register_chip_set_readable(RegisterChip *chip, std::uint8_t reg, bool readable)
{
    std::uint8_t &byte = chip->unreadable[reg / bits_per_mask_byte];
    byte = static_cast<std::uint8_t>(readable ? byte & ~mask_bit(reg) : byte | mask_bit(reg));
}

bool register_chip_write(RegisterChip *chip, const std::uint8_t *data, std::size_t len)
{
    if (len == 0) {
        return true;
    }
    // The command byte is taken into the pointer, then acknowledged only for a register that answers.
    chip->pointer = data[0];
    if (!register_chip_readable(chip, chip->pointer)) {
        return false;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (!register_chip_readable(chip, chip->pointer)) {
            return false;
        }
        chip->regs[chip->pointer] = data[i];
        advance(chip);
    }
    return true;
}

void register_chip_read(RegisterChip *chip, std::uint8_t *data, std::size_t len)
{
    for (std::size_t i = 0; i < len; ++i) {
        data[i] = register_chip_readable(chip, chip->pointer) ? chip->regs[chip->pointer] : REGISTER_CHIP_IDLE_BUS;
        advance(chip);
    }
}
