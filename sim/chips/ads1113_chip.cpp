// ADS1113 converter model (I2C address 0x48 with ADDR to ground): pointer, config, conversion and
// threshold registers, continuous and single-shot conversions.
//
// The ADS1113 is the ADS1115 family member with one fixed differential input (AIN0-AIN1), a fixed
// +-2.048 V full scale and no comparator, so the multiplexer, gain and comparator fields of config are
// stored and read back but change nothing, and the thresholds are plain storage.
#include "chips/ads1113_chip.h"

#include "chips/time_units.h"
#include "device/bit_field.h"

#include <cmath>

namespace {

// Pointer register: the two low bits of a write's first byte.
constexpr std::uint8_t POINTER_MASK = static_cast<std::uint8_t>(genmask(1, 0));
constexpr std::uint8_t PTR_CONVERSION = 0x00;  // read-only, 16-bit two's complement, 62.5 uV per code
constexpr std::uint8_t PTR_CONFIG = 0x01;
constexpr std::uint16_t  CONFIG_OS = bit(15);            // write 1: start a single shot; read 1: idle
constexpr std::uint16_t  CONFIG_MODE = bit(8);           // 0 continuous, 1 single-shot and power-down
constexpr std::uint16_t  CONFIG_DR = genmask(7, 5);      // data rate code 0-7
constexpr std::uint8_t PTR_LO_THRESH = 0x02;
constexpr std::uint8_t PTR_HI_THRESH = 0x03;

constexpr std::uint16_t POWER_ON_CONFIG = 0x8583;  // OS idle, AIN0-AIN1, +-2.048 V, single-shot, 128 SPS
constexpr std::uint16_t POWER_ON_LO_THRESH = 0x8000;
constexpr std::uint16_t POWER_ON_HI_THRESH = 0x7FFF;
static_assert((POWER_ON_CONFIG & CONFIG_MODE) != 0, "the chip powers up in single-shot mode, powered down");

// Samples per second for data rate codes 0-7, and the time one conversion takes at each.
constexpr std::int64_t SAMPLES_PER_SECOND[] = {8, 16, 32, 64, 128, 250, 475, 860};
constexpr std::int64_t SLOWEST_CONVERSION_NS = BOARD_NS_PER_SECOND / SAMPLES_PER_SECOND[0];

// Volts per code: 2.048 V / 32768 = 62.5 uV, that is 16000 codes per volt, a factor that is exact in
// binary floating point.
constexpr double CODES_PER_VOLT = 16000.0;
constexpr long MIN_CODE = -32768;  // 0x8000, -2.048 V
constexpr long MAX_CODE = 32767;   // 0x7FFF, +2.048 V - 1 LSB

constexpr unsigned BITS_PER_BYTE = 8;
constexpr std::uint16_t LOW_BYTE = genmask(7, 0);
constexpr std::size_t REGISTER_WRITE_LENGTH = 3;  // pointer, most significant byte, least significant byte

// One conversion at the configured rate, rounded to the nearest nanosecond.
std::int64_t conversion_ns(std::uint16_t config)
{
    const std::int64_t rate = SAMPLES_PER_SECOND[field_get(CONFIG_DR, config)];
    return (BOARD_NS_PER_SECOND + rate / 2) / rate;
}

bool is_continuous(std::uint16_t config)
{
    return (config & CONFIG_MODE) == 0;
}

// The code for an input voltage: volts * 16000 rounded to the nearest integer with halves away from
// zero (std::lround), then clipped to the full scale 0x8000..0x7FFF. A NaN input reads as 0 V.
std::uint16_t code_for_volts(double volts)
{
    if (std::isnan(volts)) {
        return 0;
    }
    const double scaled = volts * CODES_PER_VOLT;
    const long code = scaled <= MIN_CODE ? MIN_CODE : scaled >= MAX_CODE ? MAX_CODE : std::lround(scaled);
    return static_cast<std::uint16_t>(code);  // two's complement bit pattern
}

std::uint16_t sample(const AnalogInput *input, std::int64_t at_ns)
{
    return input != nullptr ? code_for_volts(analog_input_at(input, at_ns)) : 0;
}

void start_conversion(Ads1113Chip *chip, std::int64_t now_ns)
{
    chip->converting = true;
    chip->conversion_end_ns = now_ns + conversion_ns(chip->config);
}

// The board clock went back (a host reboot under a kept state file): restart the running conversion
// from now rather than waiting for the old end.
void rebase_if_clock_went_back(Ads1113Chip *chip, std::int64_t now_ns)
{
    if (chip->converting && chip->conversion_end_ns - now_ns > SLOWEST_CONVERSION_NS) {
        start_conversion(chip, now_ns);
    }
}

// Continuous mode converts back to back; each result is sampled at the end of its conversion. Only
// the latest result since the last message is visible, so the model jumps straight to it.
void advance(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input)
{
    rebase_if_clock_went_back(chip, now_ns);
    if (!chip->converting || now_ns < chip->conversion_end_ns) {
        return;
    }
    if (!is_continuous(chip->config)) {
        chip->conversion = sample(input, chip->conversion_end_ns);
        chip->converting = false;  // single shot done: powered down
        return;
    }
    const std::int64_t period_ns = conversion_ns(chip->config);
    const std::int64_t latest_end =
        chip->conversion_end_ns + (now_ns - chip->conversion_end_ns) / period_ns * period_ns;
    chip->conversion = sample(input, latest_end);
    chip->conversion_end_ns = latest_end + period_ns;
}

// Continuous mode (re)starts converting at once at the new rate. In single-shot mode OS = 1 starts a
// conversion when the chip is idle; while one runs (or continuous mode is being left) the running
// conversion finishes and the chip then powers down.
void write_config(Ads1113Chip *chip, std::int64_t now_ns, std::uint16_t value)
{
    chip->config = static_cast<std::uint16_t>(value & ~CONFIG_OS);
    if (is_continuous(value) || ((value & CONFIG_OS) != 0 && !chip->converting)) {
        start_conversion(chip, now_ns);
    }
}

void write_register(Ads1113Chip *chip, std::int64_t now_ns, std::uint8_t pointer, std::uint16_t value)
{
    switch (pointer) {
    case PTR_CONFIG:
        write_config(chip, now_ns, value);
        break;
    case PTR_LO_THRESH:
        chip->lo_thresh = value;
        break;
    case PTR_HI_THRESH:
        chip->hi_thresh = value;
        break;
    default:
        break;  // the conversion register is read-only
    }
}

std::uint16_t read_register(const Ads1113Chip *chip, std::uint8_t pointer)
{
    switch (pointer) {
    case PTR_CONVERSION:
        return chip->conversion;
    case PTR_CONFIG:
        return static_cast<std::uint16_t>(chip->config | (chip->converting ? 0 : CONFIG_OS));
    case PTR_LO_THRESH:
        return chip->lo_thresh;
    default:
        return chip->hi_thresh;
    }
}

}  // namespace

void ads1113_power_on(Ads1113Chip *chip, std::int64_t now_ns)
{
    *chip = Ads1113Chip{};
    chip->config = static_cast<std::uint16_t>(POWER_ON_CONFIG & ~CONFIG_OS);
    chip->lo_thresh = POWER_ON_LO_THRESH;
    chip->hi_thresh = POWER_ON_HI_THRESH;
    chip->pointer = PTR_CONVERSION;
    chip->conversion_end_ns = now_ns;
}

// A write of 1 byte only sets the pointer; a register takes a value only once both of its bytes have
// arrived, so a 2-byte write changes no register, and bytes after the third are ignored.
void ads1113_write(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, const std::uint8_t *data,
                   std::size_t len)
{
    advance(chip, now_ns, input);
    if (len == 0) {
        return;
    }
    chip->pointer = data[0] & POINTER_MASK;
    if (len >= REGISTER_WRITE_LENGTH) {
        const auto value = static_cast<std::uint16_t>((data[1] << BITS_PER_BYTE) | data[2]);
        write_register(chip, now_ns, chip->pointer, value);
    }
}

// The register at the pointer, most significant byte first; a longer read repeats the register.
void ads1113_read(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, std::uint8_t *data,
                  std::size_t len)
{
    advance(chip, now_ns, input);
    const std::uint16_t value = read_register(chip, chip->pointer);
    for (std::size_t i = 0; i < len; ++i) {
        const bool most_significant = i % 2 == 0;
        data[i] = static_cast<std::uint8_t>((most_significant ? value >> BITS_PER_BYTE : value) & LOW_BYTE);
    }
}

void ads1113_general_call_reset(Ads1113Chip *chip, std::int64_t now_ns)
{
    ads1113_power_on(chip, now_ns);
}

std::uint16_t ads1113_get_reg(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input,
                              std::uint8_t pointer)
{
    advance(chip, now_ns, input);
    return read_register(chip, pointer & POINTER_MASK);
}
