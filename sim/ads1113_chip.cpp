// ADS1113 converter model.
#include "ads1113_chip.h"

// Replaces the whole struct before setting registers, so nothing from earlier use survives; the
// three assignments must come after it or they would be wiped.
void ads1113_power_on(Ads1113Chip *chip, std::int64_t now_ns)
{
    (void)now_ns;
    *chip = Ads1113Chip{};
    chip->config = 0x8583;
    // As 16-bit two's complement, 0x8000 is -32768 and the 0x7FFF below is 32767, the two ends of
    // the range.
    chip->lo_thresh = 0x8000;
    chip->hi_thresh = 0x7FFF;
}

void ads1113_write(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, const std::uint8_t *data,
                   std::size_t len)
{
    (void)chip;
    (void)now_ns;
    (void)input;
    (void)data;
    (void)len;
}

void ads1113_read(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, std::uint8_t *data,
                  std::size_t len)
{
    (void)chip;
    (void)now_ns;
    (void)input;
    for (std::size_t i = 0; i < len; ++i) {
        data[i] = 0;
    }
}

// Shares the power-on path, so a reset leaves the same state as a fresh start, whatever the chip
// held before.
void ads1113_general_call_reset(Ads1113Chip *chip, std::int64_t now_ns)
{
    ads1113_power_on(chip, now_ns);
}

std::uint16_t ads1113_get_reg(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input,
                              std::uint8_t pointer)
{
    (void)chip;
    (void)now_ns;
    (void)input;
    (void)pointer;
    return 0;
}
