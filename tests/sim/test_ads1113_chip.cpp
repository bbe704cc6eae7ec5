// Tests of the ADS1113 model through its bus interface: power-on values, codes for input voltages,
// data-rate timing in continuous and single-shot mode, the OS bit, the stale pointer, thresholds and
// the general call reset.
#include "chips/ads1113_chip.h"
#include "chips/time_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t PTR_CONVERSION = 0x00;
constexpr std::uint8_t PTR_CONFIG = 0x01;
constexpr std::uint8_t PTR_LO_THRESH = 0x02;
constexpr std::uint8_t PTR_HI_THRESH = 0x03;

constexpr std::uint16_t CONFIG_OS = 0x8000;
constexpr std::uint16_t POWER_ON_CONFIG = 0x8583;
constexpr std::uint16_t CONTINUOUS_860_SPS = 0x00E0;  // the voltage program's setting
constexpr std::uint16_t CONTINUOUS_128_SPS = 0x0083;
constexpr std::uint16_t SINGLE_SHOT_128_SPS = 0x8183;  // OS set: start one conversion
constexpr std::int64_t PERIOD_128_SPS_NS = 7812500;
constexpr std::int64_t PERIOD_860_SPS_NS = 1162791;

AnalogInput volts(double value)
{
    return AnalogInput{AnalogWaveform::constant, 0.0, value, 0};
}

class Ads1113ChipTest : public ::testing::Test {
protected:
    void SetUp() override { ads1113_power_on(&chip_, 0); }

    void write(std::int64_t now_ns, const std::vector<std::uint8_t> &bytes)
    {
        ads1113_write(&chip_, now_ns, &input_, bytes.data(), bytes.size());
    }

    void write_register(std::int64_t now_ns, std::uint8_t pointer, std::uint16_t value)
    {
        write(now_ns, {pointer, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
    }

    std::vector<std::uint8_t> read_message(std::int64_t now_ns, std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        ads1113_read(&chip_, now_ns, &input_, bytes.data(), bytes.size());
        return bytes;
    }

    // The driver's way: a pointer write, then a 2-byte read, most significant byte first.
    std::uint16_t read_register(std::int64_t now_ns, std::uint8_t pointer)
    {
        write(now_ns, {pointer});
        const std::vector<std::uint8_t> bytes = read_message(now_ns, 2);
        return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    }

    std::uint16_t reg(std::int64_t now_ns, std::uint8_t pointer)
    {
        return ads1113_get_reg(&chip_, now_ns, &input_, pointer);
    }

    Ads1113Chip chip_{};
    AnalogInput input_ = volts(1.024);
};

TEST_F(Ads1113ChipTest, PowersOnWithTheDatasheetValues)
{
    EXPECT_EQ(read_register(0, PTR_CONFIG), POWER_ON_CONFIG);
    EXPECT_EQ(read_register(0, PTR_LO_THRESH), 0x8000);
    EXPECT_EQ(read_register(0, PTR_HI_THRESH), 0x7FFF);
    EXPECT_EQ(read_register(BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x0000) << "powered down: no conversion yet";
}

TEST_F(Ads1113ChipTest, PowersOnWithThePointerAtTheConversionRegister)
{
    EXPECT_EQ(read_message(0, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    write_register(0, PTR_LO_THRESH, 0x1234);
    ads1113_power_on(&chip_, 0);
    EXPECT_EQ(read_message(0, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
}

// Every code of the converter is reached by its own voltage: code * 62.5 uV.
TEST_F(Ads1113ChipTest, EveryCodeComesFromItsVoltage)
{
    for (long code = -32768; code <= 32767; ++code) {
        ads1113_power_on(&chip_, 0);
        input_ = volts(static_cast<double>(code) * 62.5e-6);
        write_register(0, PTR_CONFIG, CONTINUOUS_860_SPS);
        const std::uint16_t expected = static_cast<std::uint16_t>(code);
        const std::uint16_t got = reg(PERIOD_860_SPS_NS, PTR_CONVERSION);
        if (got != expected) {
            FAIL() << "code " << code << " read 0x" << std::hex << got;
        }
    }
}

struct CodeCase {
    double volts;
    std::uint16_t code;
};

// Names each case by its input, in test names and failure messages.
void PrintTo(const CodeCase &c, std::ostream *os) { *os << std::setprecision(10) << c.volts << " V"; }

class Ads1113Codes : public Ads1113ChipTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Ads1113Codes, RoundToTheNearestCodeAndClipAtFullScale)
{
    input_ = volts(GetParam().volts);
    write_register(0, PTR_CONFIG, CONTINUOUS_860_SPS);
    EXPECT_EQ(read_register(PERIOD_860_SPS_NS, PTR_CONVERSION), GetParam().code) << GetParam().volts << " V";
}

INSTANTIATE_TEST_SUITE_P(
    Voltages, Ads1113Codes,
    ::testing::Values(CodeCase{0.0, 0x0000}, CodeCase{1.024, 0x4000}, CodeCase{-1.024, 0xC000},
                      CodeCase{62.5e-6, 0x0001}, CodeCase{-62.5e-6, 0xFFFF},
                      CodeCase{0.4 * 62.5e-6, 0x0000}, CodeCase{0.6 * 62.5e-6, 0x0001}, CodeCase{-0.6 * 62.5e-6, 0xFFFF},
                      // at and beyond full scale
                      CodeCase{2.048 - 62.5e-6, 0x7FFF}, CodeCase{2.048, 0x7FFF}, CodeCase{5.0, 0x7FFF},
                      CodeCase{1e300, 0x7FFF}, CodeCase{-2.048, 0x8000}, CodeCase{-2.1, 0x8000},
                      CodeCase{-1e300, 0x8000}));

struct DataRate {
    std::uint16_t dr_code;
    std::int64_t period_ns;  // 1 s / rate, to the nearest nanosecond
};

void PrintTo(const DataRate &rate, std::ostream *os) { *os << "dr" << rate.dr_code; }

class Ads1113DataRates : public Ads1113ChipTest, public ::testing::WithParamInterface<DataRate> {};

// Continuous mode: the first result appears one period after the config write, and the register is
// renewed once per period with the input sampled at the end of each conversion.
TEST_P(Ads1113DataRates, RenewTheConversionOncePerPeriod)
{
    const std::int64_t start = 3 * BOARD_NS_PER_SECOND;
    const std::int64_t period = GetParam().period_ns;
    write_register(start, PTR_CONFIG, static_cast<std::uint16_t>(GetParam().dr_code << 5));

    EXPECT_EQ(reg(start + period - 1, PTR_CONVERSION), 0x0000) << "0 until the first conversion ends";
    EXPECT_EQ(reg(start + period, PTR_CONVERSION), 0x4000);
    input_ = volts(-1.024);
    EXPECT_EQ(reg(start + 2 * period - 1, PTR_CONVERSION), 0x4000);
    EXPECT_EQ(reg(start + 2 * period, PTR_CONVERSION), 0xC000);
}

INSTANTIATE_TEST_SUITE_P(Rates, Ads1113DataRates,
                         ::testing::Values(DataRate{0, 125000000}, DataRate{1, 62500000}, DataRate{2, 31250000},
                                           DataRate{3, 15625000}, DataRate{4, 7812500}, DataRate{5, 4000000},
                                           DataRate{6, 2105263}, DataRate{7, 1162791}));

TEST_F(Ads1113ChipTest, ContinuousResultsTrackAWaveform)
{
    // A square wave of period 1 s: 1.5 V in the first half, 0.5 V in the second.
    ASSERT_TRUE(analog_input_parse("square:0.5,1,1", &input_));
    write_register(0, PTR_CONFIG, CONTINUOUS_128_SPS);
    EXPECT_EQ(reg(100 * BOARD_NS_PER_MS, PTR_CONVERSION), 24000);  // the result sampled at 12 periods, 93.75 ms
    EXPECT_EQ(reg(600 * BOARD_NS_PER_MS, PTR_CONVERSION), 8000);
    EXPECT_EQ(reg(10 * BOARD_NS_PER_SECOND + 100 * BOARD_NS_PER_MS, PTR_CONVERSION), 24000);
}

TEST_F(Ads1113ChipTest, TheInputIsSampledAtTheEndOfEachConversion)
{
    // The square wave falls at 495 ms; the last conversion before a read at 499 ms ended at 63
    // periods, 492.1875 ms, while the input was still high.
    ASSERT_TRUE(analog_input_parse("square:0.5,1,0.99", &input_));
    write_register(0, PTR_CONFIG, CONTINUOUS_128_SPS);
    EXPECT_EQ(reg(499 * BOARD_NS_PER_MS, PTR_CONVERSION), 24000);
    EXPECT_EQ(reg(500 * BOARD_NS_PER_MS, PTR_CONVERSION), 8000);
}

TEST_F(Ads1113ChipTest, ConfigWriteRestartsTheConversionAtTheNewRate)
{
    write_register(0, PTR_CONFIG, CONTINUOUS_128_SPS);
    input_ = volts(-1.024);
    write_register(PERIOD_128_SPS_NS / 2, PTR_CONFIG, CONTINUOUS_860_SPS);
    const std::int64_t restarted = PERIOD_128_SPS_NS / 2;
    EXPECT_EQ(reg(restarted + PERIOD_860_SPS_NS - 1, PTR_CONVERSION), 0x0000) << "the interrupted conversion gives no result";
    EXPECT_EQ(reg(restarted + PERIOD_860_SPS_NS, PTR_CONVERSION), 0xC000);
}

struct ShotState {
    std::int64_t at_ns;
    std::uint16_t config;
    std::uint16_t conversion;
};

// Single-shot: OS = 1 starts one conversion; OS reads 0 while it runs and 1 once the chip has powered
// down again; the result stays until the next conversion.
TEST_F(Ads1113ChipTest, SingleShotConvertsOnceAndPowersDown)
{
    const std::int64_t start = BOARD_NS_PER_SECOND;
    write_register(start, PTR_CONFIG, SINGLE_SHOT_128_SPS);
    // A second start while converting does not restart the conversion.
    write_register(start + PERIOD_128_SPS_NS / 2, PTR_CONFIG, SINGLE_SHOT_128_SPS);
    const ShotState states[] = {
        {start, 0x0183, 0x0000},
        {start + PERIOD_128_SPS_NS - 1, 0x0183, 0x0000},
        {start + PERIOD_128_SPS_NS, 0x8183, 0x4000},
        {start + 10 * BOARD_NS_PER_SECOND, 0x8183, 0x4000},
    };
    for (const ShotState &s : states) {
        SCOPED_TRACE(::testing::Message() << s.at_ns << " ns");
        EXPECT_EQ(reg(s.at_ns, PTR_CONFIG), s.config);
        EXPECT_EQ(reg(s.at_ns, PTR_CONVERSION), s.conversion);
    }
    input_ = volts(-1.0);
    EXPECT_EQ(reg(start + 20 * BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x4000) << "powered down: the input is not converted";
}

TEST_F(Ads1113ChipTest, SingleShotModeWithoutOsStartsNothing)
{
    write_register(0, PTR_CONFIG, static_cast<std::uint16_t>(SINGLE_SHOT_128_SPS & ~CONFIG_OS));
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONFIG), SINGLE_SHOT_128_SPS);
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x0000);
}

TEST_F(Ads1113ChipTest, LeavingContinuousModeFinishesTheRunningConversion)
{
    write_register(0, PTR_CONFIG, CONTINUOUS_128_SPS);
    write_register(PERIOD_128_SPS_NS / 2, PTR_CONFIG, static_cast<std::uint16_t>(SINGLE_SHOT_128_SPS & ~CONFIG_OS));
    EXPECT_EQ(reg(PERIOD_128_SPS_NS - 1, PTR_CONFIG) & CONFIG_OS, 0);
    EXPECT_EQ(reg(PERIOD_128_SPS_NS, PTR_CONFIG) & CONFIG_OS, CONFIG_OS);
    EXPECT_EQ(reg(PERIOD_128_SPS_NS, PTR_CONVERSION), 0x4000);
    input_ = volts(-1.0);
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x4000) << "powered down";
}

TEST_F(Ads1113ChipTest, OsReadsZeroInContinuousMode)
{
    write_register(0, PTR_CONFIG, static_cast<std::uint16_t>(CONTINUOUS_860_SPS | CONFIG_OS));
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONFIG), CONTINUOUS_860_SPS);
}

// The voltage program's sequence: after the config write the pointer still selects config, so a read
// without a new pointer returns config; a 1-byte pointer write selects the conversion register again.
TEST_F(Ads1113ChipTest, ReadAfterAConfigWriteReturnsConfig)
{
    write_register(0, PTR_CONFIG, CONTINUOUS_860_SPS);
    EXPECT_EQ(read_message(BOARD_NS_PER_SECOND, 2), (std::vector<std::uint8_t>{0x00, 0xE0}));
    write(BOARD_NS_PER_SECOND, {PTR_CONVERSION});
    EXPECT_EQ(read_message(BOARD_NS_PER_SECOND, 2), (std::vector<std::uint8_t>{0x40, 0x00}));
    EXPECT_EQ(read_message(2 * BOARD_NS_PER_SECOND, 2), (std::vector<std::uint8_t>{0x40, 0x00})) << "the pointer stays";
}

TEST_F(Ads1113ChipTest, LongerReadsRepeatTheRegisterAndShortOnesStopEarly)
{
    write_register(0, PTR_HI_THRESH, 0x1234);
    EXPECT_EQ(read_message(0, 5), (std::vector<std::uint8_t>{0x12, 0x34, 0x12, 0x34, 0x12}));
    EXPECT_EQ(read_message(0, 1), std::vector<std::uint8_t>{0x12});
}

TEST_F(Ads1113ChipTest, ThresholdsAreStorage)
{
    write_register(0, PTR_LO_THRESH, 0x0123);
    write_register(0, PTR_HI_THRESH, 0xFEDC);
    EXPECT_EQ(read_register(0, PTR_LO_THRESH), 0x0123);
    EXPECT_EQ(read_register(0, PTR_HI_THRESH), 0xFEDC);
}

struct PartialWrite {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::uint16_t lo_thresh;
    std::uint16_t read_at_pointer;  // what a plain read returns afterwards
};

// Only a complete 3-byte write changes a register; shorter writes change at most the pointer, and the
// conversion register cannot be written.
TEST_F(Ads1113ChipTest, IncompleteWritesChangeNoRegister)
{
    const PartialWrite cases[] = {
        {"address only", {}, 0x8000, 0x0000},
        {"pointer only", {PTR_LO_THRESH}, 0x8000, 0x8000},
        {"one data byte", {PTR_LO_THRESH, 0x12}, 0x8000, 0x8000},
        {"both data bytes", {PTR_LO_THRESH, 0x12, 0x34}, 0x1234, 0x1234},
        {"extra bytes ignored", {PTR_LO_THRESH, 0x12, 0x34, 0x56}, 0x1234, 0x1234},
        {"conversion is read-only", {PTR_CONVERSION, 0x12, 0x34}, 0x8000, 0x0000},
    };
    for (const PartialWrite &c : cases) {
        SCOPED_TRACE(c.what);
        ads1113_power_on(&chip_, 0);
        write(0, c.bytes);
        EXPECT_EQ(reg(0, PTR_LO_THRESH), c.lo_thresh);
        const std::vector<std::uint8_t> bytes = read_message(0, 2);
        EXPECT_EQ(bytes[0] << 8 | bytes[1], c.read_at_pointer);
    }
}

TEST_F(Ads1113ChipTest, GeneralCallResetRestoresPowerOnValues)
{
    write_register(0, PTR_LO_THRESH, 0x0123);
    write_register(0, PTR_HI_THRESH, 0x0456);
    write_register(0, PTR_CONFIG, CONTINUOUS_860_SPS);
    ASSERT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x4000);

    ads1113_general_call_reset(&chip_, BOARD_NS_PER_SECOND);
    EXPECT_EQ(read_message(BOARD_NS_PER_SECOND, 2), (std::vector<std::uint8_t>{0x00, 0x00})) << "pointer at conversion";
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_CONFIG), POWER_ON_CONFIG);
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_LO_THRESH), 0x8000);
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, PTR_HI_THRESH), 0x7FFF);
    EXPECT_EQ(reg(2 * BOARD_NS_PER_SECOND, PTR_CONVERSION), 0x0000) << "powered down, no conversion since the reset";
}

TEST_F(Ads1113ChipTest, LongGapsKeepTheRateAndTheSampleTime)
{
    // Ten days of continuous conversion at 128 SPS: results on the period grid from the config write.
    ASSERT_TRUE(analog_input_parse("square:1,0,2", &input_));
    write_register(0, PTR_CONFIG, CONTINUOUS_128_SPS);
    const std::int64_t ten_days = 864000 * BOARD_NS_PER_SECOND;  // a multiple of the period, high half of the square
    EXPECT_EQ(reg(ten_days - 1, PTR_CONVERSION), 0xC180) << "sampled in the low half, -1 V";
    EXPECT_EQ(reg(ten_days, PTR_CONVERSION), 0x3E80);
}

}  // namespace
