// Unit tests of the DS3231 driver against a fake of the device layer's facade: the fake keeps the
// chip's registers, records every facade call the driver makes and serves each register read from the
// registers, so a test sees the driver's register traffic in order and byte for byte. The facade's own
// messages on the bus are tested with the device layer (tests/device/test_i2c_facade.cpp).
#include "DEV_Config.h"
#include "DS3231.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

constexpr std::uint8_t REG_MONTH = 0x05;
constexpr std::uint8_t REG_HOURS = 0x02;
constexpr std::uint8_t REG_CONTROL = 0x0E;
constexpr std::uint8_t REG_TEMP_MSB = 0x11;
constexpr std::uint8_t REG_TEMP_LSB = 0x12;
constexpr std::uint8_t CONTROL_AT_POWER_ON = 0x1C;  // EOSC, BBSQW and CONV clear, INTCN and RS2:1 set
constexpr std::size_t REGISTER_COUNT = 0x13;

struct FakeClock {
    std::array<std::uint8_t, REGISTER_COUNT> regs{};
    bool absent = false;  // no chip answers: every read leaves the facade's zero
    Events log;
};

FakeClock chip;

std::string hex(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", v);
    return text;
}

// The facade calls of one register write, of one register read that returns value, of a chip's wait
// and of a message.
Events wr(unsigned reg, unsigned value) { return {"write " + hex(reg) + " " + hex(value)}; }
Events rd(unsigned reg, unsigned value) { return {"read " + hex(reg) + " " + hex(value)}; }
Events chip_wait(unsigned ms) { return {"chip wait " + std::to_string(ms)}; }
Events print(const std::string &text) { return {"print " + text}; }

Events join(std::initializer_list<Events> parts)
{
    Events all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Results joined in the order given: the elements of a braced list are evaluated in order, the
// operands of + are not.
std::string in_order(std::initializer_list<std::string> results)
{
    std::string all;
    for (const auto &r : results) all += r;
    return all;
}

// The driver's results as text, one per line.
std::string reg_text(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x\n", value);
    return text;
}

std::string calendar()
{
    std::uint16_t fields[DS3231_CALENDAR_FIELDS] = {};
    DS3231_Read_Calendar(fields);
    return std::to_string(fields[0]) + " " + std::to_string(fields[1]) + " " + std::to_string(fields[2]) + "\n";
}

std::string time_of_day()
{
    std::uint8_t fields[DS3231_TIME_FIELDS] = {};
    DS3231_Read_Time(fields);
    return std::to_string(fields[0]) + " " + std::to_string(fields[1]) + " " + std::to_string(fields[2]) + "\n";
}

std::string day() { return std::to_string(DS3231_Read_Day()) + "\n"; }
std::string hour_mode() { return std::to_string(DS3231_Read_Hour_Mode()) + "\n"; }

std::string temperature()
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f\n", static_cast<double>(DS3231_Read_Temperature()));
    return text;
}

// Runs driver operations with standard output captured: what they give back, what the driver printed.
struct Outcome {
    std::string results;
    std::string printed;
};

Outcome outcome_of(const std::function<std::string()> &operations)
{
    ::testing::internal::CaptureStdout();
    Outcome o;
    o.results = operations();
    std::fflush(stdout);
    o.printed = ::testing::internal::GetCapturedStdout();
    return o;
}

// A chip as it powers up, with an empty log.
void power_on()
{
    chip = FakeClock{};
    chip.regs[REG_CONTROL] = CONTROL_AT_POWER_ON;
}

class Ds3231Driver : public ::testing::Test {
protected:
    void SetUp() override { power_on(); }
};

}  // namespace

// The facade functions the driver uses, faked.
void I2C_Write_Byte(std::uint8_t reg, std::uint8_t value)
{
    chip.log.push_back(wr(reg, value).front());
    if (!chip.absent && reg < REGISTER_COUNT) {
        chip.regs[reg] = value;
    }
}

std::int32_t I2C_Read_Byte(std::uint8_t reg)
{
    const std::uint8_t value = (chip.absent || reg >= REGISTER_COUNT) ? 0 : chip.regs[reg];
    chip.log.push_back(rd(reg, value).front());
    return value;
}

void DEV_Chip_Wait_ms(std::uint32_t xms)
{
    chip.log.push_back(chip_wait(xms).front());
}

// The facade's print, which the driver's messages go through; its text also reaches standard output.
void DEV_Print_Text(const char *text)
{
    chip.log.push_back(print(text).front());
    std::fputs(text, stdout);
}

namespace {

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

// --- Register traffic --------------------------------------------------------------------------------

struct TrafficCase {
    const char *what;
    std::function<std::string()> operations;  // driver calls; returns their results
    Events calls;                             // the facade calls they make
    std::string results;
    std::string printed = "";
};

TEST_F(Ds3231Driver, EachOperationMakesItsTransfersInOrderByteForByte)
{
    const TrafficCase cases[] = {
        {"calendar: year, century flag kept by the month write, date",
         [] {
             Write_Reg(5, 0x81);
             DS3231_SET_Calendar(2099, 12, 31);
             return calendar();
         },
         join({wr(5, 0x81),
               wr(6, 0x99), rd(5, 0x81), wr(5, 0x01),  // year 99, century flag cleared
               rd(5, 0x01), wr(5, 0x12),               // month 12, flag kept (clear)
               wr(4, 0x31),
               rd(5, 0x12), rd(6, 0x99), rd(5, 0x12), rd(4, 0x31)}),
         "2099 12 31\n"},
        {"weekday is written unconverted and cut to three bits",
         [] {
             DS3231_SET_Day(7);
             std::string results = day();
             DS3231_SET_Day(8);
             return results + day();
         },
         join({wr(3, 7), rd(3, 7), wr(3, 0), rd(3, 0)}),
         "7\n0\n"},
        {"time: seconds, minutes, then the hour in the form the mode asks for",
         [] {
             Write_Reg(2, 0x00);
             DS3231_SET_Time(23, 59, 50);
             return time_of_day();
         },
         join({wr(2, 0x00), wr(0, 0x50), wr(1, 0x59), rd(2, 0x00), wr(2, 0x23),
               rd(2, 0x23), rd(2, 0x23), rd(1, 0x59), rd(0, 0x50)}),
         "23 59 50\n"},
        {"switching to 12-hour mode keeps the hour digits",
         [] {
             Write_Reg(2, 0x23);
             DS3231_SET_Hour_Mode(12);
             return in_order({hour_mode(), reg_text(Read_Time_Hour_BCD())});
         },
         join({wr(2, 0x23), rd(2, 0x23), wr(2, 0x63), rd(2, 0x63), rd(2, 0x63), rd(2, 0x63)}),
         "1\n0x03\n"},
        {"switching to 24-hour mode clears bits 7 and 6",
         [] {
             Write_Reg(2, 0x71);
             DS3231_SET_Hour_Mode(24);
             return hour_mode();
         },
         join({wr(2, 0x71), rd(2, 0x71), wr(2, 0x31), rd(2, 0x31)}),
         "24\n"},
        {"an unsupported mode complains and selects 24 hours",
         [] {
             Write_Reg(2, 0x52);
             DS3231_SET_Hour_Mode(13);
             return std::string();
         },
         join({wr(2, 0x52), rd(2, 0x52), print("Only supp||ts 12 and 24 /r/n"), wr(2, 0x12)}),
         "",
         "Only supp||ts 12 and 24 /r/n"},
        {"the raw register array goes out unmasked, one register per transfer",
         [] {
             std::uint8_t regs[DS3231_RAW_TIME_REGS] = {0x50, 0x59, 0x63, 0x07, 0x31, 0x92, 0x99};
             Set_Time_BCD(regs);
             return std::string();
         },
         join({wr(0, 0x50), wr(1, 0x59), wr(2, 0x63), wr(3, 0x07), wr(4, 0x31), wr(5, 0x92), wr(6, 0x99)}),
         ""},
        {"a 12 o'clock AM hour reads back as 12 without its flags",
         [] {
             Write_Reg(2, 0x52);
             return in_order({hour_mode(), reg_text(Read_Time_Hour_BCD()), time_of_day()});
         },
         join({wr(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(2, 0x52), rd(1, 0x00),
               rd(0, 0x00)}),
         "0\n0x12\n12 0 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        const Outcome o = outcome_of(c.operations);
        EXPECT_EQ(chip.log, c.calls);
        EXPECT_EQ(o.results, c.results);
        EXPECT_EQ(o.printed, c.printed);
    }
}

struct YearCase {
    std::uint16_t year;
    std::string calendar;  // as read back
    unsigned month_register;
};

TEST_F(Ds3231Driver, YearsComeBackWithinTheTwoCenturiesTheCenturyFlagCovers)
{
    const YearCase cases[] = {
        {2099, "2099 1 1\n", 0x01}, {2100, "2100 1 1\n", 0x81}, {2199, "2199 1 1\n", 0x81},
        {2200, "2100 1 1\n", 0x81}, {1999, "2099 1 1\n", 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.year);
        power_on();
        DS3231_SET_Calendar(c.year, 1, 1);
        EXPECT_EQ(calendar(), c.calendar);
        EXPECT_EQ(Read_Reg(REG_MONTH), c.month_register);
    }
}

TEST_F(Ds3231Driver, MonthWriteKeepsTheCenturyFlag)
{
    Write_Reg(REG_MONTH, 0x81);
    SET_Month_BCD(0x12);
    EXPECT_EQ(Read_Reg(REG_MONTH), 0x92);
    EXPECT_EQ(Read_Month_BCD(), 0x12);
}

struct TwelveHourCase {
    std::uint8_t hour;   // as given to DS3231_SET_Time, 0-23
    unsigned hours_reg;  // what the chip's hours register then holds
    std::string time;    // as DS3231_Read_Time gives it back
    unsigned mode;       // 0 AM, 1 PM
};

TEST_F(Ds3231Driver, HourWrittenInTwelveHourModeTakesTheTwelveHourForm)
{
    const TwelveHourCase cases[] = {
        {0, 0x52, "12 0 0\n", 0}, {11, 0x51, "11 0 0\n", 0}, {12, 0x72, "12 0 0\n", 1},
        {13, 0x61, "1 0 0\n", 1}, {23, 0x71, "11 0 0\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hour);
        power_on();
        Write_Reg(REG_HOURS, 0x40);
        DS3231_SET_Time(c.hour, 0, 0);
        EXPECT_EQ(Read_Reg(REG_HOURS), c.hours_reg);
        EXPECT_EQ(time_of_day(), c.time);
        EXPECT_EQ(DS3231_Read_Hour_Mode(), c.mode);
    }
}

struct TemperatureCase {
    std::uint8_t msb, lsb;  // the temperature registers: whole degrees, quarters in bits 7-6
    std::string printed;
};

// The reading sets CONV on the control register as it reads it, waits 100 ms for the conversion (a wait
// of the chip's, which no signal shortens), then
// reads the two temperature registers.
TEST_F(Ds3231Driver, TemperatureForcesAConversionWaitsOneHundredMillisecondsAndDecodesQuarterDegrees)
{
    const TemperatureCase cases[] = {
        {0x19, 0x40, "25.25\n"}, {0x00, 0xC0, "0.75\n"}, {0xFF, 0xC0, "-0.25\n"}, {0xE7, 0x00, "-25.00\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        power_on();
        chip.regs[REG_TEMP_MSB] = c.msb;
        chip.regs[REG_TEMP_LSB] = c.lsb;
        EXPECT_EQ(temperature(), c.printed);
        EXPECT_EQ(chip.log, join({rd(0x0e, 0x1c), wr(0x0e, 0x3c), chip_wait(100), rd(0x11, c.msb), rd(0x12, c.lsb)}));
    }
}

TEST_F(Ds3231Driver, AClockThatDoesNotAnswerReadsAsZeros)
{
    chip.absent = true;
    EXPECT_EQ(in_order({day(), calendar(), time_of_day(), temperature()}), "0\n2000 0 0\n0 0 0\n0.00\n");
}

}  // namespace
