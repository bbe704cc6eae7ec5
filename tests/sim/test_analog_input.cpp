// Tests of the analog input: parsing of input texts and the value of each waveform over time.
#include "chips/analog_input.h"
#include "chips/time_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One accepted text and the fields it must parse into. A constant keeps its level in offset, with
// amplitude and period_ns both zero, so "1.024" expects 0.0, 1.024 and 0.
struct GoodWaveform {
    const char *text;
    AnalogWaveform kind;
    double amplitude;
    double offset;
    // The text gives the period in seconds and this field holds whole nanoseconds: "0.001" in a
    // text becomes BOARD_NS_PER_MS here.
    std::int64_t period_ns;
};

// Names each case by its text, in test names and failure messages.
void PrintTo(const GoodWaveform &waveform, std::ostream *os) { *os << '"' << waveform.text << '"'; }

class AnalogInputParsesGood : public ::testing::TestWithParam<GoodWaveform> {};

TEST_P(AnalogInputParsesGood, IntoItsFields)
{
    const GoodWaveform &waveform = GetParam();
    AnalogInput input{};
    // An assertion, because comparing the fields says nothing once the parse has failed.
    ASSERT_TRUE(analog_input_parse(waveform.text, &input));
    EXPECT_EQ(input.kind, waveform.kind);
    EXPECT_DOUBLE_EQ(input.amplitude, waveform.amplitude);
    EXPECT_DOUBLE_EQ(input.offset, waveform.offset);
    EXPECT_EQ(input.period_ns, waveform.period_ns);
}

// After the colon come amplitude, offset and period, in that order. The last row pins two edges: a
// negative amplitude keeps its sign, and 1e-9 s is accepted as a period of exactly 1 ns.
INSTANTIATE_TEST_SUITE_P(
    Waveforms, AnalogInputParsesGood,
    ::testing::Values(GoodWaveform{"1.024", AnalogWaveform::constant, 0.0, 1.024, 0},
                      GoodWaveform{"-0.5", AnalogWaveform::constant, 0.0, -0.5, 0},
                      GoodWaveform{"0", AnalogWaveform::constant, 0.0, 0.0, 0},
                      GoodWaveform{"+2", AnalogWaveform::constant, 0.0, 2.0, 0},
                      GoodWaveform{".5", AnalogWaveform::constant, 0.0, 0.5, 0},
                      GoodWaveform{"5.", AnalogWaveform::constant, 0.0, 5.0, 0},
                      GoodWaveform{"25e-3", AnalogWaveform::constant, 0.0, 0.025, 0},
                      GoodWaveform{"-1.5E+1", AnalogWaveform::constant, 0.0, -15.0, 0},
                      GoodWaveform{"sine:1.0,0.5,10", AnalogWaveform::sine, 1.0, 0.5, 10 * BOARD_NS_PER_SECOND},
                      GoodWaveform{"square:0.2,-0.1,0.001", AnalogWaveform::square, 0.2, -0.1, BOARD_NS_PER_MS},
                      GoodWaveform{"triangle:2,0,2.5", AnalogWaveform::triangle, 2.0, 0.0, 2500 * BOARD_NS_PER_MS},
                      GoodWaveform{"sine:-1,0,1e-9", AnalogWaveform::sine, -1.0, 0.0, 1}));

class AnalogInputRejectsBad : public ::testing::TestWithParam<const char *> {};

TEST_P(AnalogInputRejectsBad, AndLeavesTheOutputAlone)
{
    // The numbers are non-zero and differ from one another, so a parser that stored fields before
    // it found the error would show: "sine:1,0.5,10x" would leave amplitude 1 in place of 3.
    const AnalogInput before{AnalogWaveform::square, 3.0, 4.0, 5};
    AnalogInput input = before;
    EXPECT_FALSE(analog_input_parse(GetParam(), &input)) << '"' << GetParam() << '"';
    EXPECT_EQ(input.kind, before.kind);
    // Exact equality is right for these doubles, since they must be the untouched originals and
    // not results of a calculation.
    EXPECT_EQ(input.amplitude, before.amplitude);
    EXPECT_EQ(input.offset, before.offset);
    EXPECT_EQ(input.period_ns, before.period_ns);
}

// The whole text must match, without spaces, trailing characters or missing fields, and names are
// case-sensitive. Numbers must be finite decimals. The period has limits on both sides: 1e-12 s is
// less than 1 ns, and 1e10 s is 1e19 ns, more than the 9.2e18 or so that a signed 64-bit count can
// hold.
INSTANTIATE_TEST_SUITE_P(
    Waveforms, AnalogInputRejectsBad,
    ::testing::Values("", "abc", "1.0x", "1.0 ", " 1.0", "1,0", ".", "-", "+.", "1e", "1e+", "--1", "0x10",
                      "nan", "NaN", "inf", "-inf", "1e999", "sine:", "sine:1,0.5", "sine:1,0.5,10,",
                      "sine:1,0.5,10x", "sine:1,,10", "sine:1, 0.5,10", "sine 1,0.5,10", "Sine:1,0.5,10",
                      "saw:1,0.5,10", "sine:nan,0,1", "sine:1,inf,1", "sine:1,0,0", "sine:1,0,-1",
                      "square:1,0,1e-12", "triangle:1,0,1e10", "sine:1,0,1e999"));

TEST(AnalogInputParse, RejectsANullText)
{
    // A null pointer must be refused just as the empty text in the table above is.
    AnalogInput input{};
    EXPECT_FALSE(analog_input_parse(nullptr, &input));
}

// One sample of a waveform: the text to parse, the time in nanoseconds and the value then, with
// the offset included.
struct WaveformPoint {
    const char *waveform;
    std::int64_t at_ns;
    double expected;
};

void PrintTo(const WaveformPoint &point, std::ostream *os) { *os << '"' << point.waveform << "\" at " << point.at_ns << " ns"; }

class AnalogInputValue : public ::testing::TestWithParam<WaveformPoint> {};

TEST_P(AnalogInputValue, FollowsTheWaveform)
{
    const WaveformPoint &point = GetParam();
    AnalogInput input{};
    ASSERT_TRUE(analog_input_parse(point.waveform, &input));
    // The tolerance allows for rounding: in doubles the sine of half a turn comes out near 1e-16,
    // not as zero.
    EXPECT_NEAR(analog_input_at(&input, point.at_ns), point.expected, 1e-12)
        << point.waveform << " at " << point.at_ns << " ns";
}

// This is 1e17 ns, which fits in 64 bits but is beyond the range where a double holds each
// integer. It divides evenly by the 10 s and 4 s periods used below, so a time added to it has the
// same phase as that time alone.
constexpr std::int64_t LONG_AFTER_NS = 100000000 * BOARD_NS_PER_SECOND;  // about three years, a whole number of periods

INSTANTIATE_TEST_SUITE_P(
    Points, AnalogInputValue,
    ::testing::Values(
        // A constant does not change.
        WaveformPoint{"1.024", 0, 1.024}, WaveformPoint{"1.024", LONG_AFTER_NS, 1.024},
        // Sine of amplitude 1 about 0.5, period 10 s.
        WaveformPoint{"sine:1,0.5,10", 0, 0.5}, WaveformPoint{"sine:1,0.5,10", 2500 * BOARD_NS_PER_MS, 1.5},
        WaveformPoint{"sine:1,0.5,10", 5 * BOARD_NS_PER_SECOND, 0.5}, WaveformPoint{"sine:1,0.5,10", 7500 * BOARD_NS_PER_MS, -0.5},
        WaveformPoint{"sine:1,0.5,10", 12500 * BOARD_NS_PER_MS, 1.5},
        WaveformPoint{"sine:1,0.5,10", LONG_AFTER_NS + 2500 * BOARD_NS_PER_MS, 1.5},
        // Square: high for the first half period, low for the second.
        WaveformPoint{"square:0.2,1,2", 0, 1.2}, WaveformPoint{"square:0.2,1,2", BOARD_NS_PER_SECOND - 1, 1.2},
        WaveformPoint{"square:0.2,1,2", BOARD_NS_PER_SECOND, 0.8}, WaveformPoint{"square:0.2,1,2", 2 * BOARD_NS_PER_SECOND - 1, 0.8},
        WaveformPoint{"square:0.2,1,2", 2 * BOARD_NS_PER_SECOND, 1.2},
        // Triangle in phase with the sine.
        WaveformPoint{"triangle:1,0,4", 0, 0.0}, WaveformPoint{"triangle:1,0,4", 500 * BOARD_NS_PER_MS, 0.5},
        WaveformPoint{"triangle:1,0,4", BOARD_NS_PER_SECOND, 1.0}, WaveformPoint{"triangle:1,0,4", 2 * BOARD_NS_PER_SECOND, 0.0},
        WaveformPoint{"triangle:1,0,4", 3 * BOARD_NS_PER_SECOND, -1.0}, WaveformPoint{"triangle:1,0,4", 3500 * BOARD_NS_PER_MS, -0.5},
        WaveformPoint{"triangle:1,0,4", 4 * BOARD_NS_PER_SECOND, 0.0},
        WaveformPoint{"triangle:1,0,4", LONG_AFTER_NS + BOARD_NS_PER_SECOND, 1.0}));

}  // namespace
