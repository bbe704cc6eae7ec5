// DS3231 real-time clock model.
#include "ds3231_chip.h"

// Keeps the chip as a register array and one pointer that bus writes and reads share: a write's
// first byte places it, and a later read carries on from where the last transfer left it. The
// single-register get and set index the array directly and leave the pointer alone.
void ds3231_power_on(Ds3231Chip *chip, std::int64_t now_ns)
{
    *chip = Ds3231Chip{};
    chip->second_started_ns = now_ns;
}

void ds3231_write(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, const std::uint8_t *data,
                  std::size_t len)
{
    (void)now_ns;
    (void)temperature_c;
    // An empty message has no data[0] to take the pointer from, so it must leave before the next
    // line.
    if (len == 0) {
        return;
    }
    chip->pointer = static_cast<std::uint8_t>(data[0] % DS3231_REGISTER_COUNT);
    for (std::size_t i = 1; i < len; ++i) {
        chip->regs[chip->pointer] = data[i];
        // Stepping on from 0x12 gives 0x13, whose remainder is 0, so the stored pointer stays a
        // valid index into regs.
        chip->pointer = static_cast<std::uint8_t>((chip->pointer + 1) % DS3231_REGISTER_COUNT);
    }
}

void ds3231_read(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t *data,
                 std::size_t len)
{
    (void)now_ns;
    (void)temperature_c;
    for (std::size_t i = 0; i < len; ++i) {
        data[i] = chip->regs[chip->pointer];
        chip->pointer = static_cast<std::uint8_t>((chip->pointer + 1) % DS3231_REGISTER_COUNT);
    }
}

std::uint8_t ds3231_get_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg)
{
    (void)now_ns;
    (void)temperature_c;
    return chip->regs[reg % DS3231_REGISTER_COUNT];
}

void ds3231_set_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg,
                    std::uint8_t value)
{
    (void)now_ns;
    (void)temperature_c;
    chip->regs[reg % DS3231_REGISTER_COUNT] = value;
}
