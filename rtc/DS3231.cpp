// DS3231 real-time clock driver. Registers 0x00-0x06 hold the time and calendar in BCD; 0x0E is the
// control register, 0x11-0x12 the temperature. Single-register transfers only: separate reads can
// straddle a tick, which the clock program accepts.
#include "DS3231.h"

#include "DEV_Config.h"
#include "bit_field.h"

namespace {

constexpr std::uint8_t REG_SECONDS = 0x00;
constexpr std::uint8_t   SECONDS_MASK = genmask(6, 0);  // BCD 00-59
constexpr std::uint8_t REG_MINUTES = 0x01;
constexpr std::uint8_t   MINUTES_MASK = genmask(6, 0);  // BCD 00-59
constexpr std::uint8_t REG_HOURS = 0x02;
constexpr std::uint8_t   HOURS_12H = bit(6);             // set: 12-hour mode
constexpr std::uint8_t   HOURS_PM = bit(5);              // 12-hour mode only; else the tens of 20-23
constexpr std::uint8_t   HOURS_24H_MASK = genmask(5, 0); // BCD 00-23
constexpr std::uint8_t   HOURS_12H_MASK = genmask(4, 0); // BCD 01-12
constexpr std::uint8_t REG_WEEKDAY = 0x03;
constexpr std::uint8_t   WEEKDAY_MASK = genmask(2, 0);   // 1-7, plain binary, meaning is the user's
constexpr std::uint8_t REG_DATE = 0x04;
constexpr std::uint8_t   DATE_MASK = genmask(5, 0);      // BCD 01-31
constexpr std::uint8_t REG_MONTH = 0x05;
constexpr std::uint8_t   MONTH_CENTURY = bit(7);         // toggled by the chip when the year wraps
constexpr std::uint8_t   MONTH_MASK = genmask(4, 0);     // BCD 01-12
constexpr std::uint8_t REG_YEAR = 0x06;                  // BCD 00-99
constexpr std::uint8_t REG_CONTROL = 0x0E;
constexpr std::uint8_t   CONTROL_CONV = bit(5);          // start a temperature conversion
constexpr std::uint8_t REG_TEMP_MSB = 0x11;              // whole degrees, two's complement
constexpr std::uint8_t REG_TEMP_LSB = 0x12;
constexpr std::uint8_t   TEMP_LSB_QUARTERS = genmask(7, 6); // quarter degrees

constexpr std::uint16_t CENTURY_20 = 0x2000;
constexpr std::uint16_t CENTURY_21 = 0x2100;
constexpr std::uint16_t BCD_BYTE = 0x00FF;

constexpr std::uint16_t MODE_12 = 12;
constexpr std::uint16_t MODE_24 = 24;
constexpr std::uint8_t HOURS_PER_HALF_DAY = 12;

// The chip needs no more than this for a conversion in most cases (typically 125 ms, at most 200 ms);
// the previous result is read if it has not finished.
constexpr std::uint32_t TEMP_CONVERSION_MS = 100;
constexpr double DEGREES_PER_QUARTER = 0.25;

constexpr unsigned BCD_DIGIT_BITS = 4;
constexpr std::uint16_t BCD_DIGIT_MASK = 0xF;
constexpr std::uint16_t DECIMAL_BASE = 10;
constexpr int BCD_DIGITS = 4;

// Hour byte in 12-hour form for a 24-hour BCD hour: 0 is 12 AM, 12 is 12 PM, 13-23 are 1-11 PM.
std::uint8_t twelve_hour_form(std::uint16_t hour_bcd)
{
    const std::uint16_t hour = BCD_Convert_DEC(hour_bcd & HOURS_24H_MASK);
    const bool pm = hour >= HOURS_PER_HALF_DAY;
    std::uint16_t on_dial = hour % HOURS_PER_HALF_DAY;
    if (on_dial == 0) {
        on_dial = HOURS_PER_HALF_DAY;
    }
    const std::uint8_t digits = static_cast<std::uint8_t>(DEC_Convert_BCD(on_dial) & HOURS_12H_MASK);
    return static_cast<std::uint8_t>(HOURS_12H | (pm ? HOURS_PM : 0) | digits);
}

}  // namespace

void Write_Reg(std::uint8_t reg, std::uint8_t value)
{
    I2C_Write_Byte(reg, value);
}

std::uint8_t Read_Reg(std::uint8_t reg)
{
    return static_cast<std::uint8_t>(I2C_Read_Byte(reg));
}

std::uint16_t DEC_Convert_BCD(std::uint16_t value)
{
    std::uint16_t bcd = 0;
    for (int digit = 0; digit < BCD_DIGITS; digit++) {
        bcd = static_cast<std::uint16_t>(bcd | ((value % DECIMAL_BASE) << (digit * BCD_DIGIT_BITS)));
        value = static_cast<std::uint16_t>(value / DECIMAL_BASE);
    }
    return bcd;
}

std::uint16_t BCD_Convert_DEC(std::uint16_t bcd)
{
    std::uint16_t value = 0;
    for (int digit = BCD_DIGITS - 1; digit >= 0; digit--) {
        const std::uint16_t nibble = (bcd >> (digit * BCD_DIGIT_BITS)) & BCD_DIGIT_MASK;
        value = static_cast<std::uint16_t>(value * DECIMAL_BASE + nibble);
    }
    return value;
}

void SET_Year_BCD(std::uint16_t year)
{
    Write_Reg(REG_YEAR, static_cast<std::uint8_t>(year & BCD_BYTE));
    const std::uint8_t month = Read_Reg(REG_MONTH);
    if (year >= CENTURY_21) {
        Write_Reg(REG_MONTH, month | MONTH_CENTURY);
    } else {
        Write_Reg(REG_MONTH, month & static_cast<std::uint8_t>(~MONTH_CENTURY));
    }
}

std::uint16_t Read_Year_BCD(void)
{
    const std::uint8_t month = Read_Reg(REG_MONTH);
    const std::uint8_t year = Read_Reg(REG_YEAR);
    const std::uint16_t century = (month & MONTH_CENTURY) ? CENTURY_21 : CENTURY_20;
    return century | year;
}

void SET_Month_BCD(std::uint16_t month)
{
    const std::uint8_t old = Read_Reg(REG_MONTH);
    Write_Reg(REG_MONTH, static_cast<std::uint8_t>((old & MONTH_CENTURY) | (month & BCD_BYTE)));
}

std::uint16_t Read_Month_BCD(void)
{
    return Read_Reg(REG_MONTH) & MONTH_MASK;
}

void SET_Date_BCD(std::uint16_t date)
{
    Write_Reg(REG_DATE, static_cast<std::uint8_t>(date & DATE_MASK));
}

std::uint16_t Read_Date_BCD(void)
{
    return Read_Reg(REG_DATE) & DATE_MASK;
}

void DS3231_SET_Calendar(std::uint16_t year, std::uint16_t month, std::uint16_t date)
{
    // The year goes first: it sets or clears the century flag, which the month write then keeps.
    SET_Year_BCD(DEC_Convert_BCD(year));
    SET_Month_BCD(DEC_Convert_BCD(month));
    SET_Date_BCD(DEC_Convert_BCD(date));
}

void DS3231_Read_Calendar(std::uint16_t *calendar)
{
    calendar[0] = BCD_Convert_DEC(Read_Year_BCD());
    calendar[1] = BCD_Convert_DEC(Read_Month_BCD());
    calendar[2] = BCD_Convert_DEC(Read_Date_BCD());
}

void DS3231_SET_Day(std::uint16_t day)
{
    Write_Reg(REG_WEEKDAY, static_cast<std::uint8_t>(day & WEEKDAY_MASK));
}

std::uint16_t DS3231_Read_Day(void)
{
    return Read_Reg(REG_WEEKDAY) & WEEKDAY_MASK;
}

void DS3231_SET_Hour_Mode(std::uint16_t mode)
{
    const std::uint8_t hours = Read_Reg(REG_HOURS);
    if (mode == MODE_12) {
        Write_Reg(REG_HOURS, hours | HOURS_12H);
        return;
    }
    if (mode != MODE_24) {
        DEV_Print_Text("Only supp||ts 12 and 24 /r/n");
    }
    Write_Reg(REG_HOURS, hours & HOURS_24H_MASK);
}

std::uint8_t DS3231_Read_Hour_Mode(void)
{
    const std::uint8_t hours = Read_Reg(REG_HOURS);
    if (!(hours & HOURS_12H)) {
        return DS3231_MODE_24H;
    }
    return (hours & HOURS_PM) ? DS3231_MODE_12H_PM : DS3231_MODE_12H_AM;
}

void SET_Time_Hour_BCD(std::uint16_t hour)
{
    if (DS3231_Read_Hour_Mode() == DS3231_MODE_24H) {
        Write_Reg(REG_HOURS, static_cast<std::uint8_t>(hour & HOURS_24H_MASK));
    } else {
        Write_Reg(REG_HOURS, twelve_hour_form(hour));
    }
}

std::uint8_t Read_Time_Hour_BCD(void)
{
    const std::uint8_t mode = DS3231_Read_Hour_Mode();
    const std::uint8_t hours = Read_Reg(REG_HOURS);
    return hours & (mode == DS3231_MODE_24H ? HOURS_24H_MASK : HOURS_12H_MASK);
}

void SET_Time_Min_BCD(std::uint8_t min)
{
    Write_Reg(REG_MINUTES, min & MINUTES_MASK);
}

std::uint8_t Read_Time_Min_BCD(void)
{
    return Read_Reg(REG_MINUTES) & MINUTES_MASK;
}

void SET_Time_Sec_BCD(std::uint8_t sec)
{
    Write_Reg(REG_SECONDS, sec & SECONDS_MASK);
}

std::uint8_t Read_Time_Sec_BCD(void)
{
    return Read_Reg(REG_SECONDS) & SECONDS_MASK;
}

void DS3231_SET_Time(std::uint8_t hour, std::uint8_t min, std::uint8_t sec)
{
    const auto hour_bcd = static_cast<std::uint8_t>(DEC_Convert_BCD(hour));
    const auto min_bcd = static_cast<std::uint8_t>(DEC_Convert_BCD(min));
    const auto sec_bcd = static_cast<std::uint8_t>(DEC_Convert_BCD(sec));
    // Seconds first: writing them restarts the chip's second, so the time set starts a whole second.
    SET_Time_Sec_BCD(sec_bcd & SECONDS_MASK);
    SET_Time_Min_BCD(min_bcd & MINUTES_MASK);
    SET_Time_Hour_BCD(hour_bcd & HOURS_24H_MASK);
}

void DS3231_Read_Time(std::uint8_t *time)
{
    time[0] = static_cast<std::uint8_t>(BCD_Convert_DEC(Read_Time_Hour_BCD()));
    time[1] = static_cast<std::uint8_t>(BCD_Convert_DEC(Read_Time_Min_BCD()));
    time[2] = static_cast<std::uint8_t>(BCD_Convert_DEC(Read_Time_Sec_BCD()));
}

void Set_Time_BCD(std::uint8_t *regs)
{
    for (std::uint8_t reg = REG_SECONDS; reg <= REG_YEAR; reg++) {
        Write_Reg(reg, regs[reg]);
    }
}

float DS3231_Read_Temperature(void)
{
    const std::uint8_t control = Read_Reg(REG_CONTROL);
    Write_Reg(REG_CONTROL, control | CONTROL_CONV);
    DEV_Chip_Wait_ms(TEMP_CONVERSION_MS);
    const auto degrees = static_cast<std::int8_t>(Read_Reg(REG_TEMP_MSB));
    const auto quarters = static_cast<int>(field_get(TEMP_LSB_QUARTERS, Read_Reg(REG_TEMP_LSB)));
    return static_cast<float>(degrees + quarters * DEGREES_PER_QUARTER);
}
