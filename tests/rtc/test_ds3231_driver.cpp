// The DS3231 driver: BCD conversions, and each operation's bus traffic and results on the simulated
// board. Every case runs the real driver and device layer in a test program under boardsim with virtual
// time, so the clock stands still between transfers and the trace is the same on every run.
#include "DS3231.h"
#include "process.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using testsupport::boardsim;
using testsupport::TempDir;

// --- BCD -------------------------------------------------------------------------------------------

struct BcdCase {
    std::uint16_t decimal;
    std::uint16_t bcd;
};

TEST(Ds3231Bcd, DecimalToBcdKeepsTheLastFourDigits)
{
    const BcdCase cases[] = {{0, 0x0000}, {7, 0x0007}, {59, 0x0059}, {2099, 0x2099}, {9999, 0x9999}, {12345, 0x2345}};
    for (const auto &c : cases) {
        EXPECT_EQ(DEC_Convert_BCD(c.decimal), c.bcd) << c.decimal;
    }
}

TEST(Ds3231Bcd, BcdToDecimalCountsNibblesAboveNineAtTheirPlainValue)
{
    const BcdCase cases[] = {{2099, 0x2099}, {59, 0x0059}, {25, 0x001F}, {16665, 0xFFFF}, {0, 0x0000}};
    for (const auto &c : cases) {
        EXPECT_EQ(BCD_Convert_DEC(c.bcd), c.decimal) << std::hex << c.bcd;
    }
}

TEST(Ds3231Bcd, EveryFourDigitNumberSurvivesTheRoundTrip)
{
    for (unsigned v = 0; v <= 9999; v++) {
        ASSERT_EQ(BCD_Convert_DEC(DEC_Convert_BCD(static_cast<std::uint16_t>(v))), v);
    }
}

// --- Bus traffic on the simulated board --------------------------------------------------------------

using Events = std::vector<std::string>;

std::string hex(unsigned v)
{
    char text[8];
    snprintf(text, sizeof text, "%02x", v);
    return text;
}

// The messages of one register write, and of one register read that returns value.
Events wr(unsigned reg, unsigned value) { return {"write 0x68 " + hex(reg) + " " + hex(value)}; }
Events rd(unsigned reg, unsigned value) { return {"write 0x68 " + hex(reg), "read 0x68 " + hex(value)}; }

Events join(std::initializer_list<Events> parts)
{
    Events all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Exercise {
    std::string out;
    Events bus;  // the events between binding the chip and closing the bus
    Events all;  // the whole trace, time stamps removed
    std::string trace_file_text;
};

class Ds3231Driver : public ::testing::Test {
protected:
    Exercise exercise(const std::vector<std::string> &ops, std::vector<std::string> options = {})
    {
        // Each run starts from a board at power-on with a trace of its own.
        const std::string run = std::to_string(runs++);
        const std::string trace = dir.file("trace" + run);
        options.insert(options.end(), {"--virtual-time", "--state", dir.file("state" + run), "--trace", trace});
        std::vector<std::string> program{testsupport::bin_path("ds3231_exercise")};
        program.insert(program.end(), ops.begin(), ops.end());
        const auto result = testsupport::run(boardsim(options, program));
        EXPECT_EQ(result.status, 0) << result.err;
        Exercise e;
        const std::string banner = "DEV I2C Device\r\n";
        EXPECT_EQ(result.out.substr(0, banner.size()), banner);
        e.out = result.out.substr(std::min(banner.size(), result.out.size()));
        e.all = testsupport::trace_events(trace);
        e.trace_file_text = testsupport::read_file(trace);
        EXPECT_GE(e.all.size(), 3u);
        if (e.all.size() >= 3) {
            EXPECT_EQ(e.all.front(), "open /dev/i2c-1");
            EXPECT_EQ(e.all[1], "bind 0x68");
            EXPECT_EQ(e.all.back(), "close");
            e.bus.assign(e.all.begin() + 2, e.all.end() - 1);
        }
        return e;
    }

    TempDir dir;
    int runs = 0;
};

struct TrafficCase {
    const char *what;
    std::vector<std::string> ops;
    Events bus;
    std::string out;
};

TEST_F(Ds3231Driver, EachOperationMakesItsTransfersInOrderByteForByte)
{
    const TrafficCase cases[] = {
        {"calendar: year, century flag kept by the month write, date",
         {"write-reg", "5", "0x81", "set-calendar", "2099", "12", "31", "read-calendar"},
         join({wr(5, 0x81),
               wr(6, 0x99), rd(5, 0x81), wr(5, 0x01),  // year 99, century flag cleared
               rd(5, 0x01), wr(5, 0x12),               // month 12, flag kept (clear)
               wr(4, 0x31),
               rd(5, 0x12), rd(6, 0x99), rd(5, 0x12), rd(4, 0x31)}),
         "2099 12 31\n"},
        {"weekday is written unconverted and cut to three bits",
         {"set-day", "7", "read-day", "set-day", "8", "read-day"},
         join({wr(3, 7), rd(3, 7), wr(3, 0), rd(3, 0)}),
         "7\n0\n"},
        {"time: seconds, minutes, then the hour in the form the mode asks for",
         {"write-reg", "2", "0x00", "set-time", "23", "59", "50", "read-time"},
         join({wr(2, 0x00), wr(0, 0x50), wr(1, 0x59), rd(2, 0x00), wr(2, 0x23),
               rd(2, 0x23), rd(2, 0x23), rd(1, 0x59), rd(0, 0x50)}),
         "23 59 50\n"},
        {"switching to 12-hour mode keeps the hour digits",
         {"write-reg", "2", "0x23", "set-hour-mode", "12", "read-hour-mode", "read-hour-bcd"},
         join({wr(2, 0x23), rd(2, 0x23), wr(2, 0x63), rd(2, 0x63), rd(2, 0x63), rd(2, 0x63)}),
         "1\n0x03\n"},
        {"switching to 24-hour mode clears bits 7 and 6",
         {"write-reg", "2", "0x71", "set-hour-mode", "24", "read-hour-mode"},
         join({wr(2, 0x71), rd(2, 0x71), wr(2, 0x31), rd(2, 0x31)}),
         "24\n"},
        {"an unsupported mode complains and selects 24 hours",
         {"write-reg", "2", "0x52", "set-hour-mode", "13"},
         join({wr(2, 0x52), rd(2, 0x52), wr(2, 0x12)}),
         "Only supp||ts 12 and 24 /r/n"},
        {"the raw register array goes out unmasked, one register per transfer",
         {"set-raw", "0x50", "0x59", "0x63", "0x07", "0x31", "0x92", "0x99"},
         join({wr(0, 0x50), wr(1, 0x59), wr(2, 0x63), wr(3, 0x07), wr(4, 0x31), wr(5, 0x92), wr(6, 0x99)}),
         ""},
        {"the facade's word read takes the first byte on the bus as the low byte",
         {"write-reg", "0", "0x12", "write-reg", "1", "0x34", "read-word", "0"},
         join({wr(0, 0x12), wr(1, 0x34), {"write 0x68 00", "read 0x68 12 34"}}),
         "0x3412\n"},
        {"a 12 o'clock AM hour reads back as 12 without its flags",
         {"write-reg", "2", "0x52", "read-hour-mode", "read-hour-bcd", "read-time"},
         join({wr(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(1, 0x00),
               rd(0, 0x00)}),
         "0\n0x12\n12 0 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = exercise(c.ops);
        EXPECT_EQ(e.bus, c.bus);
        EXPECT_EQ(e.out, c.out);
    }
}

struct YearCase {
    unsigned year;
    std::string calendar;  // as read back
    unsigned month_register;
};

TEST_F(Ds3231Driver, YearsComeBackWithinTheTwoCenturiesTheCenturyFlagCovers)
{
    const YearCase cases[] = {
        {2099, "2099 1 1", 0x01}, {2100, "2100 1 1", 0x81}, {2199, "2199 1 1", 0x81},
        {2200, "2100 1 1", 0x81}, {1999, "2099 1 1", 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.year);
        const auto e = exercise({"set-calendar", std::to_string(c.year), "1", "1", "read-calendar", "read-reg", "5"});
        EXPECT_EQ(e.out, c.calendar + "\n0x" + hex(c.month_register) + "\n");
    }
}

TEST_F(Ds3231Driver, MonthWriteKeepsTheCenturyFlag)
{
    const auto e = exercise({"write-reg", "5", "0x81", "set-month-bcd", "0x12", "read-reg", "5", "read-month-bcd"});
    EXPECT_EQ(e.out, "0x92\n0x12\n");
}

struct TwelveHourCase {
    unsigned hour;       // as given to DS3231_SET_Time, 0-23
    unsigned hours_reg;  // what the chip's hours register then holds
    std::string time;    // as DS3231_Read_Time gives it back
    unsigned mode;       // 0 AM, 1 PM
};

TEST_F(Ds3231Driver, HourWrittenInTwelveHourModeTakesTheTwelveHourForm)
{
    const TwelveHourCase cases[] = {
        {0, 0x52, "12 0 0", 0}, {11, 0x51, "11 0 0", 0}, {12, 0x72, "12 0 0", 1},
        {13, 0x61, "1 0 0", 1}, {23, 0x71, "11 0 0", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hour);
        const auto e = exercise({"write-reg", "2", "0x40", "set-time", std::to_string(c.hour), "0", "0", "read-reg", "2",
                                 "read-time", "read-hour-mode"});
        EXPECT_EQ(e.out, "0x" + hex(c.hours_reg) + "\n" + c.time + "\n" + std::to_string(c.mode) + "\n");
    }
}

struct TemperatureCase {
    const char *degrees;
    unsigned msb, lsb;
    std::string printed;
};

TEST_F(Ds3231Driver, TemperatureForcesAConversionWaitsAndDecodesQuarterDegrees)
{
    const TemperatureCase cases[] = {
        {"25.25", 0x19, 0x40, "25.25\n"}, {"0.75", 0x00, 0xC0, "0.75\n"},
        {"-0.25", 0xFF, 0xC0, "-0.25\n"}, {"-25", 0xE7, 0x00, "-25.00\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.degrees);
        const auto e = exercise({"write-reg", "0x0e", "0x1c", "temperature"}, {"--temperature", c.degrees});
        EXPECT_EQ(e.bus, join({wr(0x0e, 0x1c), rd(0x0e, 0x1c), wr(0x0e, 0x3c), rd(0x11, c.msb), rd(0x12, c.lsb)}));
        EXPECT_EQ(e.out, c.printed);
    }
}

TEST_F(Ds3231Driver, TemperatureReadingWaitsOneHundredMillisecondsAfterStartingTheConversion)
{
    const auto e = exercise({"temperature"});
    // Stamps of the CONV write and of the first register read after the pause.
    double conv_at = -1, msb_at = -1;
    for (const auto &line : testsupport::split_lines(e.trace_file_text)) {
        double stamp = 0;
        char event[64] = {};
        if (sscanf(line.c_str(), "%lf %63[^\n]", &stamp, event) != 2) continue;
        if (std::string(event).rfind("write 0x68 0e ", 0) == 0) conv_at = stamp;
        if (std::string(event) == "write 0x68 11") msb_at = stamp;
    }
    ASSERT_GE(conv_at, 0);
    EXPECT_NEAR(msb_at - conv_at, 0.100, 1e-6);
}

TEST_F(Ds3231Driver, AClockThatDoesNotAnswerReadsAsZeros)
{
    const auto e = exercise({"read-day", "read-calendar", "read-time", "temperature"}, {"--fault", "absent=0x68"});
    EXPECT_EQ(e.out, "0\n2000 0 0\n0 0 0\n0.00\n");
}

}  // namespace
