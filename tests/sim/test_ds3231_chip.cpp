// Tests of the DS3231 model through its bus interface: power-on values, pointer, register bits,
// timekeeping carries and long gaps, the seconds restart, and temperature conversions.
#include "chips/ds3231_chip.h"
#include "chips/time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr double DEFAULT_TEMPERATURE = 25.25;

constexpr std::uint8_t REG_SECONDS = 0x00;
constexpr std::uint8_t REG_MINUTES = 0x01;
constexpr std::uint8_t REG_MONTH = 0x05;
constexpr std::uint8_t REG_CONTROL = 0x0E;
constexpr std::uint8_t REG_STATUS = 0x0F;
constexpr std::uint8_t REG_TEMP_MSB = 0x11;
constexpr std::uint8_t REG_TEMP_LSB = 0x12;
constexpr std::uint8_t CONTROL_CONV = 0x20;
constexpr std::uint8_t STATUS_BSY = 0x04;

using TimeRegs = std::array<std::uint8_t, 7>;  // 0x00-0x06

class Ds3231ChipTest : public ::testing::Test {
protected:
    void SetUp() override { ds3231_power_on(&chip_, 0); }

    void write(std::int64_t now_ns, const std::vector<std::uint8_t> &bytes)
    {
        ds3231_write(&chip_, now_ns, temperature_, bytes.data(), bytes.size());
    }

    // One read message of count bytes, from wherever the pointer is.
    std::vector<std::uint8_t> read_message(std::int64_t now_ns, std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        ds3231_read(&chip_, now_ns, temperature_, bytes.data(), bytes.size());
        return bytes;
    }

    // The driver's way: a pointer write, then one read message.
    std::vector<std::uint8_t> read_from(std::int64_t now_ns, std::uint8_t reg, std::size_t count)
    {
        write(now_ns, {reg});
        return read_message(now_ns, count);
    }

    std::uint8_t reg(std::int64_t now_ns, std::uint8_t reg)
    {
        return ds3231_get_reg(&chip_, now_ns, temperature_, reg);
    }

    void set_time(std::int64_t now_ns, const TimeRegs &time)
    {
        std::vector<std::uint8_t> bytes{REG_SECONDS};
        bytes.insert(bytes.end(), time.begin(), time.end());
        write(now_ns, bytes);
    }

    TimeRegs time(std::int64_t now_ns)
    {
        const std::vector<std::uint8_t> bytes = read_from(now_ns, REG_SECONDS, 7);
        TimeRegs regs{};
        std::copy(bytes.begin(), bytes.end(), regs.begin());
        return regs;
    }

    Ds3231Chip chip_{};
    double temperature_ = DEFAULT_TEMPERATURE;
};

std::string hex(const TimeRegs &regs)
{
    std::string text;
    char byte[4];
    for (std::uint8_t value : regs) {
        std::snprintf(byte, sizeof byte, "%02x ", value);
        text += byte;
    }
    return text;
}

TEST_F(Ds3231ChipTest, PowersOnWithTheDatasheetValues)
{
    // Time 00:00:00 24-hour, weekday 1, 01-01-00; alarms and aging 0; control 0x1C; status OSF and
    // EN32kHz; the power-up conversion's result for 25.25 C.
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x1C, 0x88, 0x00, 0x19, 0x40};
    EXPECT_EQ(read_message(0, DS3231_REGISTER_COUNT), expected);
}

TEST_F(Ds3231ChipTest, PointerAutoIncrementsAndWrapsAfterTheLastRegister)
{
    EXPECT_EQ(read_from(0, REG_TEMP_MSB, 4), (std::vector<std::uint8_t>{0x19, 0x40, 0x00, 0x00}));
    // The next message goes on from where the last one stopped: 0x02 hours, 0x03 weekday.
    EXPECT_EQ(read_message(0, 2), (std::vector<std::uint8_t>{0x00, 0x01}));

    // A write that wraps: 0x12 is read-only, the next byte lands in the seconds.
    write(0, {REG_TEMP_LSB, 0xAA, 0x45});
    EXPECT_EQ(reg(0, REG_TEMP_LSB), 0x40);
    EXPECT_EQ(reg(0, REG_SECONDS), 0x45);
    EXPECT_EQ(read_message(0, 1), (std::vector<std::uint8_t>{0x00})) << "pointer left at the minutes";
}

TEST_F(Ds3231ChipTest, AddressOnlyWriteChangesNothing)
{
    write(0, {REG_MONTH});
    write(0, {});
    EXPECT_EQ(read_message(0, 1), (std::vector<std::uint8_t>{0x01})) << "pointer still at the month";
}

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t written;
    std::uint8_t read_back;
};

// Unimplemented bits read 0, read-only registers and bits keep their value, flags clear only.
TEST_F(Ds3231ChipTest, RegistersKeepOnlyTheirWritableBits)
{
    const RegisterWrite cases[] = {
        {0x00, 0xFF, 0x7F},  // seconds: bit 7 reads 0
        {0x01, 0xFF, 0x7F},  // minutes
        {0x02, 0xFF, 0x7F},  // hours
        {0x03, 0xFF, 0x07},  // weekday: bits 2-0
        {0x04, 0xFF, 0x3F},  // date
        {0x05, 0xFF, 0x9F},  // century and month
        {0x06, 0xFF, 0xFF},  // year
        {0x07, 0xFF, 0xFF},  // alarm 1 and 2: all bits are storage
        {0x0A, 0xA5, 0xA5},
        {0x0D, 0xFF, 0xFF},
        {0x0E, 0xDF, 0xDF},  // control without CONV
        {0x0F, 0x8F, 0x88},  // status: BSY is the chip's, A2F/A1F cannot be set
        {0x0F, 0x08, 0x08},  // writing 0 clears OSF
        {0x0F, 0x80, 0x80},  // EN32kHz is plain storage
        {0x10, 0x80, 0x80},  // aging offset
        {0x11, 0x00, 0x19},  // temperature is read-only
        {0x12, 0xFF, 0x40},
    };
    for (const RegisterWrite &c : cases) {
        SCOPED_TRACE(::testing::Message() << "register 0x" << std::hex << int(c.reg) << " written 0x" << int(c.written));
        ds3231_power_on(&chip_, 0);
        write(0, {c.reg, c.written});
        EXPECT_EQ(reg(0, c.reg), c.read_back);
    }
}

TEST_F(Ds3231ChipTest, OscillatorStopFlagStaysClearedOnceWrittenZero)
{
    write(0, {REG_STATUS, 0x08});
    write(0, {REG_STATUS, 0x88});
    EXPECT_EQ(reg(0, REG_STATUS), 0x08);
}

struct Carry {
    const char *name;
    TimeRegs before;  // seconds, minutes, hours, weekday, date, century|month, year
    std::int64_t elapsed_s;
    TimeRegs after;
};

// Names each case, in test names and failure messages.
void PrintTo(const Carry &c, std::ostream *os) { *os << c.name; }

class Ds3231Carries : public Ds3231ChipTest, public ::testing::WithParamInterface<Carry> {};

TEST_P(Ds3231Carries, AdvanceTheCalendar)
{
    const Carry &c = GetParam();
    set_time(0, c.before);
    EXPECT_EQ(hex(time(c.elapsed_s * BOARD_NS_PER_SECOND)), hex(c.after));
}

constexpr std::int64_t DAYS_IN_FOUR_YEARS = 1461;

INSTANTIATE_TEST_SUITE_P(
    Calendar, Ds3231Carries,
    ::testing::Values(
        // 2099-12-31 23:59:59 -> 2100-01-01: century toggles, weekday 7 wraps to 1.
        Carry{"EndOf2099", {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}, 1, {0x00, 0x00, 0x00, 0x01, 0x01, 0x81, 0x00}},
        // 2199 -> 2000: the century flag toggles back.
        Carry{"EndOf2199", {0x59, 0x59, 0x23, 0x03, 0x31, 0x92, 0x99}, 1, {0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x00}},
        Carry{"EndOf2023", {0x59, 0x59, 0x23, 0x06, 0x31, 0x12, 0x23}, 1, {0x00, 0x00, 0x00, 0x07, 0x01, 0x01, 0x24}},
        // 12-hour mode: 11:59:59 AM -> 12:00:00 PM, same day.
        Carry{"TwelveHourAmToPm", {0x59, 0x59, 0x51, 0x02, 0x15, 0x06, 0x24}, 1, {0x00, 0x00, 0x72, 0x02, 0x15, 0x06, 0x24}},
        // 11:59:59 PM -> 12:00:00 AM of the next day.
        Carry{"TwelveHourPmToNextDay", {0x59, 0x59, 0x71, 0x02, 0x15, 0x06, 0x24}, 1, {0x00, 0x00, 0x52, 0x03, 0x16, 0x06, 0x24}},
        // 12:59:59 -> 01:00:00, AM and PM alike.
        Carry{"TwelveHourTwelveAmToOne", {0x59, 0x59, 0x52, 0x02, 0x15, 0x06, 0x24}, 1, {0x00, 0x00, 0x41, 0x02, 0x15, 0x06, 0x24}},
        Carry{"TwelveHourTwelvePmToOne", {0x59, 0x59, 0x72, 0x02, 0x15, 0x06, 0x24}, 1, {0x00, 0x00, 0x61, 0x02, 0x15, 0x06, 0x24}},
        Carry{"TwelveHourNinePmToTen", {0x59, 0x59, 0x69, 0x02, 0x15, 0x06, 0x24}, 1, {0x00, 0x00, 0x70, 0x02, 0x15, 0x06, 0x24}},
        // BCD carries of the tens digits.
        Carry{"SecondsTens", {0x09, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, 1, {0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}},
        Carry{"MinutesTens", {0x59, 0x09, 0x10, 0x01, 0x01, 0x01, 0x00}, 1, {0x00, 0x10, 0x10, 0x01, 0x01, 0x01, 0x00}},
        Carry{"HoursTens", {0x59, 0x59, 0x09, 0x01, 0x01, 0x01, 0x00}, 1, {0x00, 0x00, 0x10, 0x01, 0x01, 0x01, 0x00}},
        Carry{"HoursTwenty", {0x59, 0x59, 0x19, 0x01, 0x01, 0x01, 0x00}, 1, {0x00, 0x00, 0x20, 0x01, 0x01, 0x01, 0x00}},
        Carry{"MonthTens", {0x59, 0x59, 0x23, 0x01, 0x30, 0x09, 0x24}, 1, {0x00, 0x00, 0x00, 0x02, 0x01, 0x10, 0x24}},
        // On the chip 2100 is a leap year: 28 -> 29 February, then 1 March.
        Carry{"Leap2100", {0x59, 0x59, 0x23, 0x05, 0x28, 0x82, 0x00}, 1, {0x00, 0x00, 0x00, 0x06, 0x29, 0x82, 0x00}},
        Carry{"EndOfFebruary2100", {0x59, 0x59, 0x23, 0x06, 0x29, 0x82, 0x00}, 1, {0x00, 0x00, 0x00, 0x07, 0x01, 0x83, 0x00}},
        Carry{"Leap2024", {0x59, 0x59, 0x23, 0x03, 0x28, 0x02, 0x24}, 1, {0x00, 0x00, 0x00, 0x04, 0x29, 0x02, 0x24}},
        Carry{"CommonYear2001", {0x59, 0x59, 0x23, 0x03, 0x28, 0x02, 0x01}, 1, {0x00, 0x00, 0x00, 0x04, 0x01, 0x03, 0x01}},
        Carry{"ThirtyDayMonth", {0x59, 0x59, 0x23, 0x03, 0x30, 0x04, 0x24}, 1, {0x00, 0x00, 0x00, 0x04, 0x01, 0x05, 0x24}},
        Carry{"ThirtyOneDayMonth", {0x59, 0x59, 0x23, 0x03, 0x30, 0x01, 0x24}, 1, {0x00, 0x00, 0x00, 0x04, 0x31, 0x01, 0x24}},
        // Several carries in one gap: 2096-03-01 plus four years is 2100-03-01, weekday 1461 mod 7 = 5 on.
        Carry{"FourYearsAcrossTheCentury", {0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x96}, DAYS_IN_FOUR_YEARS * SECONDS_PER_DAY,
              {0x00, 0x00, 0x00, 0x06, 0x01, 0x83, 0x00}},
        // Up to 23:59:59 in 12-hour mode: 11:59:59 PM.
        Carry{"TwelveHourDayLessOneSecond", {0x00, 0x00, 0x52, 0x01, 0x01, 0x01, 0x00}, SECONDS_PER_DAY - 1,
              {0x59, 0x59, 0x71, 0x01, 0x01, 0x01, 0x00}}));

// A plain reference calendar of the chip for long gaps: count days year by year and month by month
// over the 200 years that the two-digit year and the century flag span.
struct DateTime {
    int century;  // the flag, 0 or 1
    int year;     // 0-99
    int month;
    int date;
    int weekday;
    int hour;
    int minute;
    int second;
};

int reference_days_in_month(int month, int year)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
}

int reference_days_in_year(int year)
{
    return year % 4 == 0 ? 366 : 365;
}

constexpr int CYCLE_YEARS = 200;

std::int64_t day_number(const DateTime &t)
{
    std::int64_t days = 0;
    for (int y = 0; y < t.century * 100 + t.year; ++y) {
        days += reference_days_in_year(y % 100);
    }
    for (int m = 1; m < t.month; ++m) {
        days += reference_days_in_month(m, t.year);
    }
    return days + t.date - 1;
}

DateTime add_seconds(const DateTime &start, std::int64_t seconds)
{
    std::int64_t cycle_days = 0;
    for (int y = 0; y < CYCLE_YEARS; ++y) {
        cycle_days += reference_days_in_year(y % 100);
    }
    const std::int64_t second_of_day = start.hour * 3600 + start.minute * 60 + start.second + seconds;
    const std::int64_t days_on = second_of_day / SECONDS_PER_DAY;
    std::int64_t day = (day_number(start) + days_on) % cycle_days;
    DateTime t{};
    int years = 0;
    while (day >= reference_days_in_year(years % 100)) {
        day -= reference_days_in_year(years % 100);
        ++years;
    }
    t.century = years / 100;
    t.year = years % 100;
    t.month = 1;
    while (day >= reference_days_in_month(t.month, t.year)) {
        day -= reference_days_in_month(t.month, t.year);
        ++t.month;
    }
    t.date = static_cast<int>(day) + 1;
    t.weekday = static_cast<int>((start.weekday - 1 + days_on) % 7) + 1;
    const std::int64_t within_day = second_of_day % SECONDS_PER_DAY;
    t.hour = static_cast<int>(within_day / 3600);
    t.minute = static_cast<int>(within_day / 60 % 60);
    t.second = static_cast<int>(within_day % 60);
    return t;
}

std::uint8_t bcd(int value)
{
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

TimeRegs registers_24h(const DateTime &t)
{
    return {bcd(t.second), bcd(t.minute), bcd(t.hour), static_cast<std::uint8_t>(t.weekday), bcd(t.date),
            static_cast<std::uint8_t>((t.century != 0 ? 0x80 : 0) | bcd(t.month)), bcd(t.year)};
}

struct Gap {
    DateTime start;
    std::int64_t seconds;
};

// A board left alone for days or years catches up in one message to the exact date and time.
TEST_F(Ds3231ChipTest, LongGapsEndWhereThePlainCalendarDoes)
{
    constexpr std::int64_t YEAR = 365 * SECONDS_PER_DAY;
    const Gap gaps[] = {
        {{1, 99, 12, 31, 7, 23, 59, 50}, 10},
        {{0, 0, 1, 1, 1, 0, 0, 0}, 3 * SECONDS_PER_DAY + 7},
        {{0, 23, 6, 15, 4, 12, 30, 45}, 40 * SECONDS_PER_DAY + 12345},
        {{0, 96, 2, 29, 2, 1, 2, 3}, 5 * YEAR + 123456},
        {{1, 97, 3, 1, 5, 0, 0, 0}, 3 * YEAR},
        {{0, 99, 12, 31, 7, 23, 59, 50}, 150 * YEAR + 987654},
        {{1, 50, 7, 4, 3, 18, 0, 0}, 250 * YEAR + 1},  // more than the 200-year cycle of the registers
    };
    for (const Gap &gap : gaps) {
        SCOPED_TRACE(::testing::Message() << "from " << hex(registers_24h(gap.start)) << "+" << gap.seconds << " s");
        ds3231_power_on(&chip_, 0);
        set_time(0, registers_24h(gap.start));
        EXPECT_EQ(hex(time(gap.seconds * BOARD_NS_PER_SECOND)), hex(registers_24h(add_seconds(gap.start, gap.seconds))));
    }
}

TEST_F(Ds3231ChipTest, TicksOncePerSecondOfTheBoardClock)
{
    set_time(0, {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00});
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND - 1, REG_SECONDS), 0x00);
    EXPECT_EQ(reg(BOARD_NS_PER_SECOND, REG_SECONDS), 0x01);
    EXPECT_EQ(reg(59 * BOARD_NS_PER_SECOND + BOARD_NS_PER_SECOND / 2, REG_SECONDS), 0x59);
    EXPECT_EQ(reg(60 * BOARD_NS_PER_SECOND, REG_SECONDS), 0x00);
    EXPECT_EQ(reg(60 * BOARD_NS_PER_SECOND, REG_MINUTES), 0x01);
}

struct RestartCase {
    const char *what;
    std::vector<std::uint8_t> write;  // at 0.7 s
    std::uint8_t seconds_at_1s;       // before any write the next tick was due at 1.0 s
    std::uint8_t seconds_at_1_7s;
};

// Writing the seconds restarts the second: the next tick comes one full second after that write.
// Writing other registers leaves the countdown alone.
TEST_F(Ds3231ChipTest, WritingTheSecondsRestartsTheSecond)
{
    const RestartCase cases[] = {
        {"seconds", {REG_SECONDS, 0x30}, 0x30, 0x31},
        {"seconds reached by wrapping", {REG_TEMP_LSB, 0x00, 0x30}, 0x30, 0x31},
        {"minutes", {REG_MINUTES, 0x05}, 0x11, 0x11},
        {"control", {REG_CONTROL, 0x1C}, 0x11, 0x11},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.what);
        ds3231_power_on(&chip_, 0);
        set_time(0, {0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00});
        write(700 * BOARD_NS_PER_MS, c.write);
        EXPECT_EQ(reg(BOARD_NS_PER_SECOND, REG_SECONDS), c.seconds_at_1s);
        EXPECT_EQ(reg(1700 * BOARD_NS_PER_MS - 1, REG_SECONDS), c.seconds_at_1s);
        EXPECT_EQ(reg(1700 * BOARD_NS_PER_MS, REG_SECONDS), c.seconds_at_1_7s);
    }
}

// One read message is one snapshot; separate messages that straddle a tick tear, as on the chip.
TEST_F(Ds3231ChipTest, RegistersOfOneMessageAreConsistent)
{
    set_time(0, {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99});
    EXPECT_EQ(hex(time(BOARD_NS_PER_SECOND)), hex({0x00, 0x00, 0x00, 0x01, 0x01, 0x81, 0x00}));

    ds3231_power_on(&chip_, 0);
    set_time(0, {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99});
    EXPECT_EQ(read_from(BOARD_NS_PER_SECOND - 1, REG_SECONDS, 1), std::vector<std::uint8_t>{0x59});
    EXPECT_EQ(read_from(BOARD_NS_PER_SECOND, REG_MINUTES, 1), std::vector<std::uint8_t>{0x00});
}

// A state file kept over a host reboot sees the board clock start again from a smaller value; the
// clock carries on from there instead of standing still until the old time comes round.
TEST_F(Ds3231ChipTest, CarriesOnWhenTheBoardClockGoesBack)
{
    ds3231_power_on(&chip_, 1000 * BOARD_NS_PER_SECOND);
    EXPECT_EQ(reg(5 * BOARD_NS_PER_SECOND, REG_SECONDS), 0x00);
    EXPECT_EQ(reg(6 * BOARD_NS_PER_SECOND, REG_SECONDS), 0x01);
}

struct Encoding {
    double celsius;
    std::uint8_t msb;
    std::uint8_t lsb;
};

void PrintTo(const Encoding &e, std::ostream *os) { *os << e.celsius << " C"; }

class Ds3231Temperature : public Ds3231ChipTest, public ::testing::WithParamInterface<Encoding> {};

// The power-up conversion measures the die temperature; the registers hold it in steps of 0.25 C.
TEST_P(Ds3231Temperature, IsEncodedAsTenBitTwosComplement)
{
    temperature_ = GetParam().celsius;
    EXPECT_EQ(read_from(0, REG_TEMP_MSB, 2), (std::vector<std::uint8_t>{GetParam().msb, GetParam().lsb}));
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Ds3231Temperature,
    ::testing::Values(Encoding{25.25, 0x19, 0x40}, Encoding{0.75, 0x00, 0xC0}, Encoding{-0.25, 0xFF, 0xC0},
                      Encoding{-25.00, 0xE7, 0x00}, Encoding{0.0, 0x00, 0x00},
                      // quantised to the nearest quarter, halves away from zero
                      Encoding{25.3, 0x19, 0x40}, Encoding{25.4, 0x19, 0x80}, Encoding{25.375, 0x19, 0x80},
                      Encoding{-0.1, 0x00, 0x00}, Encoding{-0.2, 0xFF, 0xC0}, Encoding{-25.375, 0xE6, 0x80},
                      // held to the sensor's range
                      Encoding{127.75, 0x7F, 0xC0}, Encoding{300.0, 0x7F, 0xC0}, Encoding{-128.0, 0x80, 0x00},
                      Encoding{-300.0, 0x80, 0x00}));

struct ConversionState {
    std::int64_t after_ns;  // since CONV was set
    bool busy;              // CONV and BSY
    std::uint8_t msb;
};

// The driver's sequence: read control, write it back with CONV. CONV and BSY read 1 until the
// conversion ends 125 ms later; until then 0x11 holds the previous result.
TEST_F(Ds3231ChipTest, ForcedConversionTakes125Milliseconds)
{
    const std::int64_t start = 10 * BOARD_NS_PER_SECOND;
    const std::uint8_t control = read_from(start, REG_CONTROL, 1)[0];
    temperature_ = -25.0;
    write(start, {REG_CONTROL, static_cast<std::uint8_t>(control | CONTROL_CONV)});

    const ConversionState states[] = {
        {0, true, 0x19},
        {100 * BOARD_NS_PER_MS, true, 0x19},
        {125 * BOARD_NS_PER_MS - 1, true, 0x19},
        {125 * BOARD_NS_PER_MS, false, 0xE7},
        {BOARD_NS_PER_SECOND, false, 0xE7},
    };
    for (const ConversionState &s : states) {
        SCOPED_TRACE(::testing::Message() << s.after_ns << " ns after CONV");
        const std::int64_t now = start + s.after_ns;
        EXPECT_EQ((reg(now, REG_CONTROL) & CONTROL_CONV) != 0, s.busy);
        EXPECT_EQ((reg(now, REG_STATUS) & STATUS_BSY) != 0, s.busy);
        EXPECT_EQ(reg(now, REG_TEMP_MSB), s.msb);
    }
    EXPECT_EQ(reg(start + BOARD_NS_PER_SECOND, REG_CONTROL), control) << "the other control bits are kept";
}

TEST_F(Ds3231ChipTest, ConvCannotBeClearedWhileTheConversionRuns)
{
    write(0, {REG_CONTROL, 0x3C});
    write(50 * BOARD_NS_PER_MS, {REG_CONTROL, 0x1C});
    EXPECT_EQ(reg(50 * BOARD_NS_PER_MS, REG_CONTROL), 0x3C);
    EXPECT_EQ(reg(125 * BOARD_NS_PER_MS, REG_CONTROL), 0x1C);
}

// A conversion can only start when none is in progress; a CONV request meanwhile is served by the
// running conversion, and CONV clears when that one ends.
TEST_F(Ds3231ChipTest, ConvDuringAConversionDoesNotRestartIt)
{
    struct Case {
        const char *what;
        std::int64_t running_since;  // start of the conversion already in progress
        bool forced;                 // started by CONV, else the chip's own at 64 s
    };
    const Case cases[] = {
        {"the chip's own conversion", 64 * BOARD_NS_PER_SECOND, false},
        {"a forced conversion", 10 * BOARD_NS_PER_SECOND, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ds3231_power_on(&chip_, 0);
        if (c.forced) {
            write(c.running_since, {REG_CONTROL, 0x3C});
        }
        ASSERT_EQ(reg(c.running_since, REG_STATUS) & STATUS_BSY, STATUS_BSY);
        write(c.running_since + 100 * BOARD_NS_PER_MS, {REG_CONTROL, 0x3C});
        EXPECT_EQ(reg(c.running_since + 125 * BOARD_NS_PER_MS - 1, REG_CONTROL), 0x3C);
        EXPECT_EQ(reg(c.running_since + 125 * BOARD_NS_PER_MS, REG_CONTROL), 0x1C);
        EXPECT_EQ(reg(c.running_since + 125 * BOARD_NS_PER_MS, REG_STATUS) & STATUS_BSY, 0);
    }
}

// The chip converts on its own every 64 s from power-up.
TEST_F(Ds3231ChipTest, ConvertsOnItsOwnEvery64Seconds)
{
    ASSERT_EQ(reg(0, REG_TEMP_MSB), 0x19) << "the power-up conversion";
    temperature_ = 30.0;
    EXPECT_EQ(reg(64 * BOARD_NS_PER_SECOND - 1, REG_TEMP_MSB), 0x19);
    EXPECT_EQ(reg(64 * BOARD_NS_PER_SECOND, REG_STATUS) & STATUS_BSY, STATUS_BSY);
    EXPECT_EQ(reg(64 * BOARD_NS_PER_SECOND, REG_CONTROL) & CONTROL_CONV, 0) << "CONV is for forced conversions only";
    EXPECT_EQ(reg(64 * BOARD_NS_PER_SECOND + 125 * BOARD_NS_PER_MS, REG_TEMP_MSB), 0x1E);
    EXPECT_EQ(reg(64 * BOARD_NS_PER_SECOND + 125 * BOARD_NS_PER_MS, REG_STATUS) & STATUS_BSY, 0);
}

TEST_F(Ds3231ChipTest, AfterALongGapTheLatestOwnConversionsShow)
{
    ASSERT_EQ(reg(0, REG_TEMP_MSB), 0x19) << "the power-up conversion";
    temperature_ = -0.25;
    const std::int64_t in_a_conversion = 64000 * BOARD_NS_PER_SECOND + 100 * BOARD_NS_PER_MS;
    EXPECT_EQ(read_from(in_a_conversion, REG_TEMP_MSB, 2), (std::vector<std::uint8_t>{0xFF, 0xC0}))
        << "the conversion at 63936 s has ended";
    EXPECT_EQ(reg(in_a_conversion, REG_STATUS) & STATUS_BSY, STATUS_BSY) << "the one at 64000 s runs";
    EXPECT_EQ(reg(in_a_conversion + 25 * BOARD_NS_PER_MS, REG_STATUS) & STATUS_BSY, 0);
}

}  // namespace
