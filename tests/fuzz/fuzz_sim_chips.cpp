// Fuzz target: the simulated chips and the analog input, driven in-process through their register
// interfaces by an arbitrary sequence of bus messages, register accesses, resets and clock steps.
//
// Input: an analog input text (length byte, then the text), a die temperature byte, a start time, then
// operations until the input ends. Every operation runs on two boards at once, one whose memory was
// filled with 0x00 and one filled with 0xFF before power-on: whatever a read returns must be the same
// on both, so no read depends on memory that power-on left unset. Besides, with the chips' published
// behaviour as reference:
//   DS3231: a read returns the registers from the pointer on, auto-incrementing with wrap at 0x12, the
//           same bytes that the direct register access shows at that moment.
//   ADS1113: config reads back as last written but for OS (bit 15, derived from the conversion state),
//           the thresholds read back as written, and a conversion result is either 0 (none yet) or the
//           code of a voltage the input can take.
//   analog input: a rejected text leaves the record untouched; an accepted one gives finite values,
//           a positive period for the waveforms, and values within offset +- amplitude.
#include "chips/ads1113_chip.h"
#include "chips/analog_input.h"
#include "chips/ds3231_chip.h"
#include "fuzz_input.h"
#include "fuzz_target.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t max_input_text = 48;
constexpr std::size_t max_message = 40;  // longer than both register files, to see the wrap
constexpr std::int64_t ns_per_us = 1000;
constexpr std::int64_t ns_per_ms = 1000 * ns_per_us;
constexpr std::int64_t ns_per_s = 1000 * ns_per_ms;
constexpr std::uint64_t start_time_mask = (std::uint64_t{1} << 50) - 1;  // up to 13 days of board time
// The die temperature byte covers -64 C to +191.75 C in quarter degrees, past both ends of the chip's
// range -128.00..+127.75 only at the top, where the model has to clip.
constexpr double temperature_base_c = -64.0;
constexpr double temperature_step_c = 0.25;
constexpr unsigned temperature_steps = 1024;

constexpr double codes_per_volt = 16000.0;  // 62.5 uV per code on the +-2.048 V scale
constexpr long min_code = -32768;
constexpr long max_code = 32767;
constexpr long code_tolerance = 1;  // for the waveforms' own rounding near their peaks

constexpr std::uint8_t ads_pointer_mask = 0x03;
constexpr std::uint8_t ads_conversion = 0;
constexpr std::uint8_t ads_config = 1;  // then 2 Lo_thresh, 3 Hi_thresh
constexpr std::uint8_t ads_hi_thresh = 3;
constexpr std::size_t ads_register_write = 3;
constexpr std::uint16_t ads_os_bit = 0x8000;
constexpr std::uint16_t ads_power_on[] = {0x0000, 0x8583, 0x8000, 0x7FFF};
constexpr int bits_per_byte = 8;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "chip models: %s\n", what);
    std::abort();
}

struct Board {
    Ds3231Chip rtc;
    Ads1113Chip adc;
};

// What the harness knows of the chips' registers from its own writes; unknown after writes whose
// effect the chips' documentation leaves open (pointer past the DS3231's file, partial ADS1113 writes).
struct Knowledge {
    bool rtc_pointer_known = true;
    unsigned rtc_pointer = 0;
    bool ads_known[4] = {false, true, true, true};  // conversion is never "known"
    std::uint16_t ads_value[4] = {ads_power_on[0], ads_power_on[1], ads_power_on[2], ads_power_on[3]};
    std::uint8_t ads_pointer = 0;

    void ads_reset()
    {
        for (unsigned r = ads_config; r <= ads_hi_thresh; r++) {
            ads_known[r] = true;
            ads_value[r] = ads_power_on[r];
        }
        ads_pointer = 0;
    }
};

long code_for(double volts)
{
    const double scaled = volts * codes_per_volt;
    if (scaled <= min_code) {
        return min_code;
    }
    if (scaled >= max_code) {
        return max_code;
    }
    return std::lround(scaled);
}

// The range of codes the input can give, or false when its bounds are not finite numbers.
bool code_range(const AnalogInput &input, long *low, long *high)
{
    const double spread = std::fabs(input.amplitude);
    const double lowest = input.kind == AnalogWaveform::constant ? input.offset : input.offset - spread;
    const double highest = input.kind == AnalogWaveform::constant ? input.offset : input.offset + spread;
    if (!std::isfinite(lowest) || !std::isfinite(highest)) {
        return false;
    }
    *low = code_for(lowest) - code_tolerance;
    *high = code_for(highest) + code_tolerance;
    return true;
}

void check_analog_input(const AnalogInput &input, std::int64_t at_ns)
{
    const double value = analog_input_at(&input, at_ns);
    if (std::isnan(value)) {
        fail("analog input gives NaN");
    }
    const double spread = std::fabs(input.amplitude);
    const double lowest = input.kind == AnalogWaveform::constant ? input.offset : input.offset - spread;
    const double highest = input.kind == AnalogWaveform::constant ? input.offset : input.offset + spread;
    // Relative slack for the waveforms' rounding; exact for a constant.
    const double slack = (std::fabs(input.offset) + spread) * 1e-12;
    if (std::isfinite(lowest) && std::isfinite(highest) && (value < lowest - slack || value > highest + slack)) {
        fail("analog input leaves offset +- amplitude");
    }
}

// Parses the input text; a default constant of 0 V when it is rejected.
AnalogInput take_analog_input(fuzz::Input &in)
{
    char text[max_input_text + 1] = {};
    const std::size_t length = in.take_below(max_input_text + 1);
    in.take_bytes(reinterpret_cast<std::uint8_t *>(text), length);

    AnalogInput parsed{};
    std::memset(&parsed, 0xA5, sizeof parsed);
    AnalogInput untouched{};
    std::memcpy(&untouched, &parsed, sizeof parsed);
    if (!analog_input_parse(text, &parsed)) {
        // Byte for byte, padding included: the fill pattern must survive everywhere.
        if (std::memcmp(&parsed, &untouched, sizeof parsed) != 0) {  // NOLINT(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
            fail("a rejected input text changed the record");
        }
        AnalogInput zero{};
        zero.kind = AnalogWaveform::constant;
        return zero;
    }
    if (!std::isfinite(parsed.amplitude) || !std::isfinite(parsed.offset)) {
        fail("an accepted input text has a value that is not finite");
    }
    if (parsed.kind != AnalogWaveform::constant && parsed.period_ns <= 0) {
        fail("an accepted waveform has no positive period");
    }
    if (parsed.kind != AnalogWaveform::constant && parsed.kind != AnalogWaveform::sine &&
        parsed.kind != AnalogWaveform::square && parsed.kind != AnalogWaveform::triangle) {
        fail("an accepted input text has no known waveform");
    }
    return parsed;
}

std::int64_t take_time_step(fuzz::Input &in)
{
    constexpr std::int64_t units[] = {0, ns_per_us, ns_per_ms, ns_per_s};
    const std::int64_t unit = units[in.take_below(sizeof units / sizeof units[0])];
    return unit * in.take_u16();
}

class Run {
public:
    Run(const AnalogInput &input, double temperature_c, std::int64_t start_ns)
        : input_(input), temperature_c_(temperature_c), now_(start_ns)
    {
        std::memset(&boards_[0], 0x00, sizeof boards_[0]);
        std::memset(&boards_[1], 0xFF, sizeof boards_[1]);
        for (Board &b : boards_) {
            ds3231_power_on(&b.rtc, now_);
            ads1113_power_on(&b.adc, now_);
        }
        has_range_ = code_range(input_, &low_code_, &high_code_);
    }

    void step(fuzz::Input &in)
    {
        now_ += take_time_step(in);
        switch (in.take_below(operations)) {
        case 0: rtc_write(in); break;
        case 1: rtc_read(in); break;
        case 2: rtc_set_reg(in); break;
        case 3: ads_write(in); break;
        case 4: ads_read(in); break;
        case 5: ads_reset(); break;
        case 6: ads_get_reg(in); break;
        default: check_analog_input(input_, now_); break;
        }
    }

private:
    static constexpr unsigned operations = 8;

    void rtc_write(fuzz::Input &in)
    {
        std::uint8_t data[max_message] = {};
        const std::size_t length = in.take_bytes(data, in.take_below(max_message + 1));
        // Each board gets its own exact-size copy, so a read past the message is caught.
        for (Board &b : boards_) {
            std::vector<std::uint8_t> message(data, data + length);
            ds3231_write(&b.rtc, now_, temperature_c_, message.data(), message.size());
        }
        if (length == 0) {
            return;
        }
        const unsigned pointer = data[0];
        known_.rtc_pointer_known = pointer < DS3231_REGISTER_COUNT;
        known_.rtc_pointer = static_cast<unsigned>((pointer + length - 1) % DS3231_REGISTER_COUNT);
    }

    void rtc_read(fuzz::Input &in)
    {
        const std::size_t length = in.take_below(max_message + 1);
        std::vector<std::uint8_t> got[2];
        for (int i = 0; i < 2; i++) {
            got[i].assign(length, 0);
            ds3231_read(&boards_[i].rtc, now_, temperature_c_, got[i].data(), length);
        }
        if (got[0] != got[1]) {
            fail("DS3231 read depends on memory that power-on did not set");
        }
        if (known_.rtc_pointer_known) {
            for (std::size_t i = 0; i < length; i++) {
                const auto reg = static_cast<std::uint8_t>((known_.rtc_pointer + i) % DS3231_REGISTER_COUNT);
                if (got[0][i] != ds3231_get_reg(&boards_[0].rtc, now_, temperature_c_, reg)) {
                    fail("DS3231 read differs from the registers from the pointer on, with wrap at 0x12");
                }
            }
            known_.rtc_pointer = static_cast<unsigned>((known_.rtc_pointer + length) % DS3231_REGISTER_COUNT);
        }
    }

    void rtc_set_reg(fuzz::Input &in)
    {
        const auto reg = static_cast<std::uint8_t>(in.take_below(DS3231_REGISTER_COUNT));
        const std::uint8_t value = in.take_byte();
        for (Board &b : boards_) {
            ds3231_set_reg(&b.rtc, now_, temperature_c_, reg, value);
        }
        if (ds3231_get_reg(&boards_[0].rtc, now_, temperature_c_, reg) !=
            ds3231_get_reg(&boards_[1].rtc, now_, temperature_c_, reg)) {
            fail("DS3231 register depends on memory that power-on did not set");
        }
    }

    void ads_write(fuzz::Input &in)
    {
        std::uint8_t data[max_message] = {};
        const std::size_t length = in.take_bytes(data, in.take_below(max_message + 1));
        for (Board &b : boards_) {
            std::vector<std::uint8_t> message(data, data + length);
            ads1113_write(&b.adc, now_, &input_, message.data(), message.size());
        }
        if (length == 0) {
            return;
        }
        known_.ads_pointer = data[0] & ads_pointer_mask;
        if (known_.ads_pointer == ads_conversion || length == 1) {
            return;
        }
        known_.ads_known[known_.ads_pointer] = length == ads_register_write;
        known_.ads_value[known_.ads_pointer] = static_cast<std::uint16_t>((data[1] << bits_per_byte) | data[2]);
    }

    void ads_read(fuzz::Input &in)
    {
        const std::size_t length = in.take_below(max_message + 1);
        std::vector<std::uint8_t> got[2];
        for (int i = 0; i < 2; i++) {
            got[i].assign(length, 0);
            ads1113_read(&boards_[i].adc, now_, &input_, got[i].data(), length);
        }
        if (got[0] != got[1]) {
            fail("ADS1113 read depends on memory that power-on did not set");
        }
        if (length >= 2) {
            check_ads_register(known_.ads_pointer, static_cast<std::uint16_t>((got[0][0] << bits_per_byte) | got[0][1]));
        }
    }

    void ads_reset()
    {
        for (Board &b : boards_) {
            ads1113_general_call_reset(&b.adc, now_);
        }
        known_.ads_reset();
    }

    void ads_get_reg(fuzz::Input &in)
    {
        const auto pointer = static_cast<std::uint8_t>(in.take_below(ads_hi_thresh + 1));
        const std::uint16_t value = ads1113_get_reg(&boards_[0].adc, now_, &input_, pointer);
        if (value != ads1113_get_reg(&boards_[1].adc, now_, &input_, pointer)) {
            fail("ADS1113 register depends on memory that power-on did not set");
        }
        check_ads_register(pointer, value);
    }

    void check_ads_register(std::uint8_t pointer, std::uint16_t value)
    {
        if (pointer == ads_conversion) {
            const long code = static_cast<std::int16_t>(value);
            if (code != 0 && has_range_ && (code < low_code_ || code > high_code_)) {
                fail("ADS1113 conversion result is no voltage the input can take");
            }
            return;
        }
        if (!known_.ads_known[pointer]) {
            return;
        }
        const std::uint16_t mask = pointer == ads_config ? static_cast<std::uint16_t>(~ads_os_bit) : 0xFFFF;
        if ((value & mask) != (known_.ads_value[pointer] & mask)) {
            fail(pointer == ads_config ? "ADS1113 config does not read back as written" : "ADS1113 threshold does not read back as written");
        }
    }

    AnalogInput input_;
    double temperature_c_;
    std::int64_t now_;
    Board boards_[2]{};
    Knowledge known_;
    bool has_range_ = false;
    long low_code_ = 0;
    long high_code_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const AnalogInput input = take_analog_input(in);
    const double temperature_c = temperature_base_c + temperature_step_c * (in.take_u16() % temperature_steps);
    const auto start_ns = static_cast<std::int64_t>(in.take_u64() & start_time_mask);
    Run run(input, temperature_c, start_ns);
    while (!in.empty()) {
        run.step(in);
    }
    return 0;
}
