// Tests of the analog input: parsing of input texts and the value of each waveform over time.
#include "chips/analog_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::int64_t NS_PER_MS = 1000000;
constexpr std::int64_t NS_PER_SECOND = 1000 * NS_PER_MS;

struct GoodSpec {
    const char *text;
    AnalogWaveform kind;
    double amplitude;
    double offset;
    std::int64_t period_ns;
};

// Names each case by its text, in test names and failure messages.
void PrintTo(const GoodSpec &spec, std::ostream *os) { *os << '"' << spec.text << '"'; }

class AnalogInputParsesGood : public ::testing::TestWithParam<GoodSpec> {};

TEST_P(AnalogInputParsesGood, IntoItsFields)
{
    const GoodSpec &spec = GetParam();
    AnalogInput input{};
    ASSERT_TRUE(analog_input_parse(spec.text, &input));
    EXPECT_EQ(input.kind, spec.kind);
    EXPECT_DOUBLE_EQ(input.amplitude, spec.amplitude);
    EXPECT_DOUBLE_EQ(input.offset, spec.offset);
    EXPECT_EQ(input.period_ns, spec.period_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, AnalogInputParsesGood,
    ::testing::Values(GoodSpec{"1.024", AnalogWaveform::constant, 0.0, 1.024, 0},
                      GoodSpec{"-0.5", AnalogWaveform::constant, 0.0, -0.5, 0},
                      GoodSpec{"0", AnalogWaveform::constant, 0.0, 0.0, 0},
                      GoodSpec{"+2", AnalogWaveform::constant, 0.0, 2.0, 0},
                      GoodSpec{".5", AnalogWaveform::constant, 0.0, 0.5, 0},
                      GoodSpec{"5.", AnalogWaveform::constant, 0.0, 5.0, 0},
                      GoodSpec{"25e-3", AnalogWaveform::constant, 0.0, 0.025, 0},
                      GoodSpec{"-1.5E+1", AnalogWaveform::constant, 0.0, -15.0, 0},
                      GoodSpec{"sine:1.0,0.5,10", AnalogWaveform::sine, 1.0, 0.5, 10 * NS_PER_SECOND},
                      GoodSpec{"square:0.2,-0.1,0.001", AnalogWaveform::square, 0.2, -0.1, NS_PER_MS},
                      GoodSpec{"triangle:2,0,2.5", AnalogWaveform::triangle, 2.0, 0.0, 2500 * NS_PER_MS},
                      GoodSpec{"sine:-1,0,1e-9", AnalogWaveform::sine, -1.0, 0.0, 1}));

class AnalogInputRejectsBad : public ::testing::TestWithParam<const char *> {};

TEST_P(AnalogInputRejectsBad, AndLeavesTheOutputAlone)
{
    const AnalogInput before{AnalogWaveform::square, 3.0, 4.0, 5};
    AnalogInput input = before;
    EXPECT_FALSE(analog_input_parse(GetParam(), &input)) << '"' << GetParam() << '"';
    EXPECT_EQ(input.kind, before.kind);
    EXPECT_EQ(input.amplitude, before.amplitude);
    EXPECT_EQ(input.offset, before.offset);
    EXPECT_EQ(input.period_ns, before.period_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, AnalogInputRejectsBad,
    ::testing::Values("", "abc", "1.0x", "1.0 ", " 1.0", "1,0", ".", "-", "+.", "1e", "1e+", "--1", "0x10",
                      "nan", "NaN", "inf", "-inf", "1e999", "sine:", "sine:1,0.5", "sine:1,0.5,10,",
                      "sine:1,0.5,10x", "sine:1,,10", "sine:1, 0.5,10", "sine 1,0.5,10", "Sine:1,0.5,10",
                      "saw:1,0.5,10", "sine:nan,0,1", "sine:1,inf,1", "sine:1,0,0", "sine:1,0,-1",
                      "square:1,0,1e-12", "triangle:1,0,1e10", "sine:1,0,1e999"));

TEST(AnalogInputParse, RejectsANullText)
{
    AnalogInput input{};
    EXPECT_FALSE(analog_input_parse(nullptr, &input));
}

struct WaveformPoint {
    const char *spec;
    std::int64_t at_ns;
    double expected;
};

void PrintTo(const WaveformPoint &point, std::ostream *os) { *os << '"' << point.spec << "\" at " << point.at_ns << " ns"; }

class AnalogInputValue : public ::testing::TestWithParam<WaveformPoint> {};

TEST_P(AnalogInputValue, FollowsTheWaveform)
{
    const WaveformPoint &point = GetParam();
    AnalogInput input{};
    ASSERT_TRUE(analog_input_parse(point.spec, &input));
    EXPECT_NEAR(analog_input_at(&input, point.at_ns), point.expected, 1e-12)
        << point.spec << " at " << point.at_ns << " ns";
}

constexpr std::int64_t LONG_AFTER_NS = 100000000 * NS_PER_SECOND;  // about three years, a whole number of periods

INSTANTIATE_TEST_SUITE_P(
    Points, AnalogInputValue,
    ::testing::Values(
        // A constant does not change.
        WaveformPoint{"1.024", 0, 1.024}, WaveformPoint{"1.024", LONG_AFTER_NS, 1.024},
        // Sine of amplitude 1 about 0.5, period 10 s.
        WaveformPoint{"sine:1,0.5,10", 0, 0.5}, WaveformPoint{"sine:1,0.5,10", 2500 * NS_PER_MS, 1.5},
        WaveformPoint{"sine:1,0.5,10", 5 * NS_PER_SECOND, 0.5}, WaveformPoint{"sine:1,0.5,10", 7500 * NS_PER_MS, -0.5},
        WaveformPoint{"sine:1,0.5,10", 12500 * NS_PER_MS, 1.5},
        WaveformPoint{"sine:1,0.5,10", LONG_AFTER_NS + 2500 * NS_PER_MS, 1.5},
        // Square: high for the first half period, low for the second.
        WaveformPoint{"square:0.2,1,2", 0, 1.2}, WaveformPoint{"square:0.2,1,2", NS_PER_SECOND - 1, 1.2},
        WaveformPoint{"square:0.2,1,2", NS_PER_SECOND, 0.8}, WaveformPoint{"square:0.2,1,2", 2 * NS_PER_SECOND - 1, 0.8},
        WaveformPoint{"square:0.2,1,2", 2 * NS_PER_SECOND, 1.2},
        // Triangle in phase with the sine.
        WaveformPoint{"triangle:1,0,4", 0, 0.0}, WaveformPoint{"triangle:1,0,4", 500 * NS_PER_MS, 0.5},
        WaveformPoint{"triangle:1,0,4", NS_PER_SECOND, 1.0}, WaveformPoint{"triangle:1,0,4", 2 * NS_PER_SECOND, 0.0},
        WaveformPoint{"triangle:1,0,4", 3 * NS_PER_SECOND, -1.0}, WaveformPoint{"triangle:1,0,4", 3500 * NS_PER_MS, -0.5},
        WaveformPoint{"triangle:1,0,4", 4 * NS_PER_SECOND, 0.0},
        WaveformPoint{"triangle:1,0,4", LONG_AFTER_NS + NS_PER_SECOND, 1.0}));

}  // namespace
