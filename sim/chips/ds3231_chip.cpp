// DS3231 real-time clock model (I2C address 0x68): register file, timekeeping and temperature.
//
// Time is kept as the register contents plus the board time at which the current second began. Each
// message first brings the registers up to the board clock in one step, however long the gap (whole
// four-year cycles, then months, then days: a state file left alone for years catches up at once), so
// every register of one message comes from one snapshot, as on the chip, which copies its counters to
// the user buffers on each START.
#include "chips/ds3231_chip.h"

#include "chips/time_units.h"
#include "device/bit_field.h"

#include <cmath>

namespace {

constexpr std::uint8_t ALL_BITS = genmask(7, 0);

constexpr std::uint8_t REG_SECONDS = 0x00;
constexpr std::uint8_t   SECONDS_MASK = genmask(6, 0);      // BCD 00-59
constexpr std::uint8_t REG_MINUTES = 0x01;
constexpr std::uint8_t   MINUTES_MASK = genmask(6, 0);      // BCD 00-59
constexpr std::uint8_t REG_HOURS = 0x02;
constexpr std::uint8_t   HOURS_MASK = genmask(6, 0);
constexpr std::uint8_t   HOURS_12H = bit(6);                // set: 12-hour mode
constexpr std::uint8_t   HOURS_PM = bit(5);                 // 12-hour mode only; else the tens of 20-23
constexpr std::uint8_t   HOURS_24H_DIGITS = genmask(5, 0);  // BCD 00-23
constexpr std::uint8_t   HOURS_12H_DIGITS = genmask(4, 0);  // BCD 01-12
constexpr std::uint8_t REG_WEEKDAY = 0x03;
constexpr std::uint8_t   WEEKDAY_MASK = genmask(2, 0);      // 1-7, the meaning is the user's
constexpr std::uint8_t REG_DATE = 0x04;
constexpr std::uint8_t   DATE_MASK = genmask(5, 0);         // BCD 01-31
constexpr std::uint8_t REG_MONTH = 0x05;
constexpr std::uint8_t   MONTH_CENTURY = bit(7);            // toggles when the year wraps 99 -> 00
constexpr std::uint8_t   MONTH_DIGITS = genmask(4, 0);      // BCD 01-12
constexpr std::uint8_t   MONTH_MASK = MONTH_CENTURY | MONTH_DIGITS;
constexpr std::uint8_t REG_YEAR = 0x06;                     // BCD 00-99
// 0x07-0x0A alarm 1, 0x0B-0x0D alarm 2: plain storage, all bits writable (no alarm matching).
constexpr std::uint8_t REG_CONTROL = 0x0E;
constexpr std::uint8_t   CONTROL_EOSC = bit(7);             // active low: 1 stops the oscillator on battery
constexpr std::uint8_t   CONTROL_CONV = bit(5);             // start a temperature conversion; 1 until it ends
constexpr std::uint8_t   CONTROL_RS2 = bit(4);
constexpr std::uint8_t   CONTROL_RS1 = bit(3);
constexpr std::uint8_t   CONTROL_INTCN = bit(2);
constexpr std::uint8_t   CONTROL_WRITABLE = static_cast<std::uint8_t>(ALL_BITS & ~CONTROL_CONV);
constexpr std::uint8_t REG_STATUS = 0x0F;
constexpr std::uint8_t   STATUS_OSF = bit(7);               // oscillator stopped; set at first power-up
constexpr std::uint8_t   STATUS_EN32KHZ = bit(3);
constexpr std::uint8_t   STATUS_BSY = bit(2);               // read-only: a conversion runs
constexpr std::uint8_t   STATUS_A2F = bit(1);
constexpr std::uint8_t   STATUS_A1F = bit(0);
// OSF and the alarm flags can only be cleared by writing 0; writing 1 leaves them as they are.
constexpr std::uint8_t   STATUS_CLEAR_ONLY = STATUS_OSF | STATUS_A2F | STATUS_A1F;
// 0x10 aging offset: signed, plain storage.
constexpr std::uint8_t REG_TEMP_MSB = 0x11;                 // read-only: whole degrees, two's complement
constexpr std::uint8_t REG_TEMP_LSB = 0x12;                 // read-only: quarter degrees in bits 7-6
constexpr unsigned       TEMP_LSB_QUARTERS_SHIFT = 6;
constexpr std::uint8_t   TEMP_LSB_QUARTERS = genmask(7, TEMP_LSB_QUARTERS_SHIFT);
constexpr std::uint8_t LAST_REGISTER = REG_TEMP_LSB;

// What a bus write can change in each register; other bits keep their value (0 where unimplemented).
// Seconds, control and status have further effects, handled where they are written.
constexpr std::uint8_t WRITABLE_BITS[DS3231_REGISTER_COUNT] = {
    SECONDS_MASK, MINUTES_MASK, HOURS_MASK, WEEKDAY_MASK, DATE_MASK, MONTH_MASK, ALL_BITS,  // time
    ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS,                                               // alarm 1
    ALL_BITS, ALL_BITS, ALL_BITS,                                                         // alarm 2
    CONTROL_WRITABLE, STATUS_EN32KHZ, ALL_BITS,                                           // control, status, aging
    0, 0,                                                                                 // temperature
};

// A read of an address beyond the register file: nothing on the chip drives the bus.
constexpr std::uint8_t UNMAPPED_READ = 0xFF;

constexpr std::uint8_t POWER_ON_CONTROL = CONTROL_RS2 | CONTROL_RS1 | CONTROL_INTCN;  // 0x1C
constexpr std::uint8_t POWER_ON_STATUS = STATUS_OSF | STATUS_EN32KHZ;                 // 0x88
constexpr std::uint8_t POWER_ON_WEEKDAY = 1;
constexpr std::uint8_t POWER_ON_DATE = 0x01;
constexpr std::uint8_t POWER_ON_MONTH = 0x01;
// NOLINTNEXTLINE(readability-magic-numbers): the datasheet's power-on values, against the bits above.
static_assert(POWER_ON_CONTROL == 0x1C && POWER_ON_STATUS == 0x88, "power-on values of the datasheet");
static_assert((CONTROL_EOSC & POWER_ON_CONTROL) == 0, "the oscillator runs from power-on");

// A conversion takes typically 125 ms (at most 200 ms); the chip converts on its own every 64 s.
constexpr std::int64_t CONVERSION_NS = 125 * BOARD_NS_PER_MS;
constexpr std::int64_t AUTO_CONVERSION_PERIOD_NS = 64 * BOARD_NS_PER_SECOND;

// The 10-bit temperature: steps of 0.25 C from -128.00 to +127.75.
constexpr double QUARTERS_PER_DEGREE = 4.0;
constexpr long MIN_QUARTERS = -512;
constexpr long MAX_QUARTERS = 511;
constexpr unsigned QUARTER_BITS = 2;
constexpr long QUARTER_MASK = genmask(QUARTER_BITS - 1, 0);

// Calendar as the chip counts it.
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int MINUTES_PER_HOUR = 60;
constexpr int HOURS_PER_DAY = 24;
constexpr int HOURS_PER_HALF_DAY = 12;
constexpr std::int64_t SECONDS_PER_HOUR = SECONDS_PER_MINUTE * MINUTES_PER_HOUR;
constexpr std::int64_t SECONDS_PER_DAY = SECONDS_PER_HOUR * HOURS_PER_DAY;
constexpr int DAYS_PER_WEEK = 7;
constexpr int MONTHS_PER_YEAR = 12;
constexpr int FEBRUARY = 2;
constexpr int YEARS_PER_CENTURY = 100;
// Every year whose two digits divide by 4 is a leap year on the chip, 00 included, so the calendar
// repeats exactly every four years.
constexpr int LEAP_YEAR_CYCLE = 4;
constexpr std::int64_t DAYS_PER_LEAP_CYCLE = 3 * 365 + 366;
constexpr int DAYS_IN_MONTH[MONTHS_PER_YEAR] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Month numbers outside 1-12 only come from illogical register contents; the model gives them 31 days.
constexpr int DAYS_IN_UNKNOWN_MONTH = 31;

constexpr unsigned BCD_DIGIT_BITS = 4;
constexpr std::uint8_t BCD_LOW_DIGIT = genmask(BCD_DIGIT_BITS - 1, 0);
constexpr int DECIMAL_BASE = 10;

// BCD digits to a number; nibbles above 9 count with their plain value (illogical contents).
int from_bcd(std::uint8_t bcd)
{
    return (bcd >> BCD_DIGIT_BITS) * DECIMAL_BASE + (bcd & BCD_LOW_DIGIT);
}

std::uint8_t to_bcd(int value)
{
    return static_cast<std::uint8_t>(((value / DECIMAL_BASE) << BCD_DIGIT_BITS) | (value % DECIMAL_BASE));
}

// The time registers decoded. The hour is kept 0-23 whatever the register's mode.
struct ClockTime {
    int second;
    int minute;
    int hour;
    int weekday;
    int date;
    int month;
    int year;
    bool century;
    bool twelve_hour;
};

int hour_from_register(std::uint8_t reg)
{
    if ((reg & HOURS_12H) == 0) {
        return from_bcd(reg & HOURS_24H_DIGITS);
    }
    const int on_dial = from_bcd(reg & HOURS_12H_DIGITS);  // 12, 1 ... 11
    const int half_day = (reg & HOURS_PM) != 0 ? HOURS_PER_HALF_DAY : 0;
    return (on_dial == HOURS_PER_HALF_DAY ? 0 : on_dial) + half_day;
}

std::uint8_t hour_to_register(int hour, bool twelve_hour)
{
    if (!twelve_hour) {
        return to_bcd(hour);
    }
    const bool pm = hour >= HOURS_PER_HALF_DAY;
    int on_dial = hour % HOURS_PER_HALF_DAY;
    if (on_dial == 0) {
        on_dial = HOURS_PER_HALF_DAY;
    }
    return static_cast<std::uint8_t>(HOURS_12H | (pm ? HOURS_PM : 0) | to_bcd(on_dial));
}

ClockTime read_time(const Ds3231Chip *chip)
{
    const std::uint8_t *regs = chip->regs;
    ClockTime time{};
    time.second = from_bcd(regs[REG_SECONDS] & SECONDS_MASK);
    time.minute = from_bcd(regs[REG_MINUTES] & MINUTES_MASK);
    time.hour = hour_from_register(regs[REG_HOURS]);
    time.weekday = regs[REG_WEEKDAY] & WEEKDAY_MASK;
    time.date = from_bcd(regs[REG_DATE] & DATE_MASK);
    time.month = from_bcd(regs[REG_MONTH] & MONTH_DIGITS);
    time.year = from_bcd(regs[REG_YEAR]);
    time.century = (regs[REG_MONTH] & MONTH_CENTURY) != 0;
    time.twelve_hour = (regs[REG_HOURS] & HOURS_12H) != 0;
    return time;
}

void write_time(Ds3231Chip *chip, const ClockTime &time)
{
    std::uint8_t *regs = chip->regs;
    regs[REG_SECONDS] = to_bcd(time.second);
    regs[REG_MINUTES] = to_bcd(time.minute);
    regs[REG_HOURS] = hour_to_register(time.hour, time.twelve_hour);
    regs[REG_WEEKDAY] = static_cast<std::uint8_t>(time.weekday);
    regs[REG_DATE] = to_bcd(time.date);
    regs[REG_MONTH] = static_cast<std::uint8_t>((time.century ? MONTH_CENTURY : 0) | to_bcd(time.month));
    regs[REG_YEAR] = to_bcd(time.year);
}

bool is_leap_year(int year)
{
    return year % LEAP_YEAR_CYCLE == 0;
}

int days_in_month(int month, int year)
{
    if (month < 1 || month > MONTHS_PER_YEAR) {
        return DAYS_IN_UNKNOWN_MONTH;
    }
    return DAYS_IN_MONTH[month - 1] + (month == FEBRUARY && is_leap_year(year) ? 1 : 0);
}

// The carries below use ">=" rather than "==" so that illogical contents (a minute of 75, a 31 April)
// still roll over on the next carry instead of counting on without end.

void next_year(ClockTime *time)
{
    if (time->year >= YEARS_PER_CENTURY - 1) {
        time->year = 0;
        time->century = !time->century;
    } else {
        ++time->year;
    }
}

void next_month(ClockTime *time)
{
    time->date = 1;
    if (time->month >= MONTHS_PER_YEAR) {
        time->month = 1;
        next_year(time);
    } else {
        ++time->month;
    }
}

void next_date(ClockTime *time)
{
    if (time->date >= days_in_month(time->month, time->year)) {
        next_month(time);
    } else {
        ++time->date;
    }
}

bool date_is_logical(const ClockTime &time)
{
    return time.month >= 1 && time.month <= MONTHS_PER_YEAR && time.year < YEARS_PER_CENTURY &&
           time.date >= 1 && time.date <= days_in_month(time.month, time.year);
}

// Whole four-year cycles at once, then month by month, so any gap costs at most about fifty steps.
void advance_date(ClockTime *time, std::int64_t days)
{
    while (days > 0 && !date_is_logical(*time)) {
        next_date(time);
        --days;
    }
    if (days == 0) {
        return;
    }
    const std::int64_t cycles = days / DAYS_PER_LEAP_CYCLE;
    days %= DAYS_PER_LEAP_CYCLE;
    const std::int64_t years = time->year + cycles * LEAP_YEAR_CYCLE;
    if ((years / YEARS_PER_CENTURY) % 2 != 0) {
        time->century = !time->century;
    }
    time->year = static_cast<int>(years % YEARS_PER_CENTURY);
    while (days > 0) {
        const int left_in_month = days_in_month(time->month, time->year) - time->date;
        if (days <= left_in_month) {
            time->date += static_cast<int>(days);
            return;
        }
        days -= left_in_month + 1;
        next_month(time);
    }
}

// The weekday counts 1-7 and wraps 7 -> 1 at each midnight; a 0 written by the user becomes 1.
void advance_weekday(ClockTime *time, std::int64_t days)
{
    if (days == 0) {
        return;
    }
    if (time->weekday < 1 || time->weekday > DAYS_PER_WEEK) {
        time->weekday = 1;
        --days;
    }
    time->weekday = static_cast<int>((time->weekday - 1 + days % DAYS_PER_WEEK) % DAYS_PER_WEEK) + 1;
}

void advance_days(ClockTime *time, std::int64_t days)
{
    advance_date(time, days);
    advance_weekday(time, days);
}

void next_second(ClockTime *time)
{
    if (time->second < SECONDS_PER_MINUTE - 1) {
        ++time->second;
        return;
    }
    time->second = 0;
    if (time->minute < MINUTES_PER_HOUR - 1) {
        ++time->minute;
        return;
    }
    time->minute = 0;
    if (time->hour < HOURS_PER_DAY - 1) {
        ++time->hour;
        return;
    }
    time->hour = 0;
    advance_days(time, 1);
}

bool time_of_day_is_logical(const ClockTime &time)
{
    return time.second < SECONDS_PER_MINUTE && time.minute < MINUTES_PER_HOUR && time.hour < HOURS_PER_DAY;
}

void advance_seconds(ClockTime *time, std::int64_t seconds)
{
    while (seconds > 0 && !time_of_day_is_logical(*time)) {
        next_second(time);
        --seconds;
    }
    if (seconds == 0) {
        return;
    }
    const std::int64_t second_of_day =
        time->hour * SECONDS_PER_HOUR + time->minute * SECONDS_PER_MINUTE + time->second + seconds;
    const std::int64_t within_day = second_of_day % SECONDS_PER_DAY;
    time->hour = static_cast<int>(within_day / SECONDS_PER_HOUR);
    time->minute = static_cast<int>(within_day % SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
    time->second = static_cast<int>(within_day % SECONDS_PER_MINUTE);
    advance_days(time, second_of_day / SECONDS_PER_DAY);
}

void advance_timekeeping(Ds3231Chip *chip, std::int64_t now_ns)
{
    const std::int64_t seconds = (now_ns - chip->second_started_ns) / BOARD_NS_PER_SECOND;
    if (seconds <= 0) {
        return;
    }
    ClockTime time = read_time(chip);
    advance_seconds(&time, seconds);
    write_time(chip, time);
    chip->second_started_ns += seconds * BOARD_NS_PER_SECOND;
}

// Two's complement in steps of 0.25 C, rounded to the nearest step (halves away from zero) and held to
// the sensor's range.
void store_temperature(Ds3231Chip *chip, double temperature_c)
{
    long quarters = 0;
    if (!std::isnan(temperature_c)) {
        const double scaled = temperature_c * QUARTERS_PER_DEGREE;
        quarters = scaled <= MIN_QUARTERS ? MIN_QUARTERS
                   : scaled >= MAX_QUARTERS ? MAX_QUARTERS
                                            : std::lround(scaled);
    }
    // Arithmetic shift of the signed count keeps the sign in the whole-degree byte.
    chip->regs[REG_TEMP_MSB] = static_cast<std::uint8_t>(quarters >> QUARTER_BITS);
    chip->regs[REG_TEMP_LSB] =
        static_cast<std::uint8_t>(((quarters & QUARTER_MASK) << TEMP_LSB_QUARTERS_SHIFT) & TEMP_LSB_QUARTERS);
}

void start_conversion(Ds3231Chip *chip, std::int64_t start_ns)
{
    chip->converting = true;
    chip->conversion_end_ns = start_ns + CONVERSION_NS;
    chip->regs[REG_STATUS] |= STATUS_BSY;
}

void finish_conversion(Ds3231Chip *chip, double temperature_c)
{
    store_temperature(chip, temperature_c);
    chip->converting = false;
    chip->regs[REG_CONTROL] &= static_cast<std::uint8_t>(~CONTROL_CONV);
    chip->regs[REG_STATUS] &= static_cast<std::uint8_t>(~STATUS_BSY);
}

void finish_conversion_if_due(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c)
{
    if (chip->converting && chip->conversion_end_ns <= now_ns) {
        finish_conversion(chip, temperature_c);
    }
}

// All conversions see the same die temperature, so of the chip's own conversions since the last
// message only the latest matters: jump straight to it.
void advance_conversions(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c)
{
    finish_conversion_if_due(chip, now_ns, temperature_c);
    if (chip->next_auto_conversion_ns > now_ns) {
        return;
    }
    const std::int64_t periods = (now_ns - chip->next_auto_conversion_ns) / AUTO_CONVERSION_PERIOD_NS;
    const std::int64_t latest_start = chip->next_auto_conversion_ns + periods * AUTO_CONVERSION_PERIOD_NS;
    chip->next_auto_conversion_ns = latest_start + AUTO_CONVERSION_PERIOD_NS;
    if (periods > 0) {
        store_temperature(chip, temperature_c);  // the conversion one period before the latest has ended
    }
    if (!chip->converting) {
        start_conversion(chip, latest_start);
    }
    finish_conversion_if_due(chip, now_ns, temperature_c);
}

// The board clock went back (a host reboot under a kept state file): carry on from now, keeping the
// registers and the pending intervals.
void rebase_if_clock_went_back(Ds3231Chip *chip, std::int64_t now_ns)
{
    if (now_ns >= chip->second_started_ns) {
        return;
    }
    const std::int64_t shift = now_ns - chip->second_started_ns;
    chip->second_started_ns += shift;
    chip->conversion_end_ns += shift;
    chip->next_auto_conversion_ns += shift;
}

void advance(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c)
{
    rebase_if_clock_went_back(chip, now_ns);
    advance_timekeeping(chip, now_ns);
    advance_conversions(chip, now_ns, temperature_c);
}

std::uint8_t next_pointer(std::uint8_t pointer)
{
    return pointer >= LAST_REGISTER ? 0 : static_cast<std::uint8_t>(pointer + 1);
}

std::uint8_t read_register(const Ds3231Chip *chip, std::uint8_t reg)
{
    return reg <= LAST_REGISTER ? chip->regs[reg] : UNMAPPED_READ;
}

void write_control(Ds3231Chip *chip, std::int64_t now_ns, std::uint8_t value)
{
    std::uint8_t &control = chip->regs[REG_CONTROL];
    control = static_cast<std::uint8_t>((control & CONTROL_CONV) | (value & CONTROL_WRITABLE));
    if ((value & CONTROL_CONV) == 0) {
        return;  // CONV cannot be cleared by the user: it reads 1 until its conversion ends
    }
    control |= CONTROL_CONV;
    // A request while the chip's own conversion runs is served by that conversion.
    if (!chip->converting) {
        start_conversion(chip, now_ns);
    }
}

void write_status(Ds3231Chip *chip, std::uint8_t value)
{
    std::uint8_t &status = chip->regs[REG_STATUS];
    const std::uint8_t cleared = static_cast<std::uint8_t>(STATUS_CLEAR_ONLY & ~value);
    status = static_cast<std::uint8_t>((status & ~STATUS_EN32KHZ & ~cleared) | (value & STATUS_EN32KHZ));
}

void write_register(Ds3231Chip *chip, std::int64_t now_ns, std::uint8_t reg, std::uint8_t value)
{
    if (reg > LAST_REGISTER) {
        return;
    }
    switch (reg) {
    case REG_CONTROL:
        write_control(chip, now_ns, value);
        return;
    case REG_STATUS:
        write_status(chip, value);
        return;
    case REG_SECONDS:
        // Writing the seconds resets the sub-second countdown: the next tick is one second from now.
        chip->second_started_ns = now_ns;
        break;
    default:
        break;
    }
    const std::uint8_t writable = WRITABLE_BITS[reg];
    chip->regs[reg] = static_cast<std::uint8_t>((chip->regs[reg] & ~writable) | (value & writable));
}

}  // namespace

void ds3231_power_on(Ds3231Chip *chip, std::int64_t now_ns)
{
    *chip = Ds3231Chip{};
    chip->regs[REG_WEEKDAY] = POWER_ON_WEEKDAY;
    chip->regs[REG_DATE] = POWER_ON_DATE;
    chip->regs[REG_MONTH] = POWER_ON_MONTH;
    chip->regs[REG_CONTROL] = POWER_ON_CONTROL;
    chip->regs[REG_STATUS] = POWER_ON_STATUS;
    chip->second_started_ns = now_ns;
    // The chip measures its temperature as soon as it has power. The model lets that conversion end
    // at power-on, so the first message already finds the die temperature rather than 0.00 C.
    chip->converting = true;
    chip->conversion_end_ns = now_ns;
    chip->regs[REG_STATUS] |= STATUS_BSY;
    chip->next_auto_conversion_ns = now_ns + AUTO_CONVERSION_PERIOD_NS;
}

void ds3231_write(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, const std::uint8_t *data,
                  std::size_t len)
{
    advance(chip, now_ns, temperature_c);
    if (len == 0) {
        return;
    }
    chip->pointer = data[0];
    for (std::size_t i = 1; i < len; ++i) {
        write_register(chip, now_ns, chip->pointer, data[i]);
        chip->pointer = next_pointer(chip->pointer);
    }
}

void ds3231_read(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t *data,
                 std::size_t len)
{
    advance(chip, now_ns, temperature_c);
    for (std::size_t i = 0; i < len; ++i) {
        data[i] = read_register(chip, chip->pointer);
        chip->pointer = next_pointer(chip->pointer);
    }
}

std::uint8_t ds3231_get_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg)
{
    advance(chip, now_ns, temperature_c);
    return read_register(chip, reg);
}

void ds3231_set_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg,
                    std::uint8_t value)
{
    advance(chip, now_ns, temperature_c);
    write_register(chip, now_ns, reg, value);
}
