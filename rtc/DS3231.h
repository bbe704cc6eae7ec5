// Driver for the DS3231 real-time clock (I2C address 0x68): calendar with century flag, weekday, 12/24
// hour mode, time of day and temperature. Every access is one register per transfer through the device
// layer, which must already be bound to the chip (DEV_I2C_Init). The driver keeps no state: time, hour
// mode and century live in the chip and are read afresh each time.
#pragma once

#include <cstdint>

// Caller-provided arrays.
constexpr int DS3231_CALENDAR_FIELDS = 3;  // year (2000-2199), month, day of month
constexpr int DS3231_TIME_FIELDS = 3;      // hour, minute, second
constexpr int DS3231_RAW_TIME_REGS = 7;    // raw contents of registers 0x00-0x06

// Hour-mode codes of DS3231_Read_Hour_Mode; 0 and 1 both mean 12-hour mode.
constexpr std::uint8_t DS3231_MODE_12H_AM = 0;
constexpr std::uint8_t DS3231_MODE_12H_PM = 1;
constexpr std::uint8_t DS3231_MODE_24H = 24;

// Register access and BCD.
void Write_Reg(std::uint8_t reg, std::uint8_t value);
std::uint8_t Read_Reg(std::uint8_t reg);
// Decimal to four-digit BCD; values above 9999 keep their last four digits.
std::uint16_t DEC_Convert_BCD(std::uint16_t value);
// Four-digit BCD to decimal; nibbles above 9 count with their plain value.
std::uint16_t BCD_Convert_DEC(std::uint16_t bcd);

// Per-field operations on BCD values; the year is four BCD digits (0x2099), the century flag
// standing for the first two.
void SET_Year_BCD(std::uint16_t year);
std::uint16_t Read_Year_BCD(void);
void SET_Month_BCD(std::uint16_t month);
std::uint16_t Read_Month_BCD(void);
void SET_Date_BCD(std::uint16_t date);
std::uint16_t Read_Date_BCD(void);
void SET_Time_Hour_BCD(std::uint16_t hour);
std::uint8_t Read_Time_Hour_BCD(void);
void SET_Time_Min_BCD(std::uint8_t min);
std::uint8_t Read_Time_Min_BCD(void);
void SET_Time_Sec_BCD(std::uint8_t sec);
std::uint8_t Read_Time_Sec_BCD(void);
// Writes registers 0x00-0x06 from the raw array exactly as given: no masks, no conversion.
void Set_Time_BCD(std::uint8_t *regs);

// Decimal operations used by the clock program.
void DS3231_SET_Calendar(std::uint16_t year, std::uint16_t month, std::uint16_t date);
void DS3231_Read_Calendar(std::uint16_t *calendar);
void DS3231_SET_Day(std::uint16_t day);
std::uint16_t DS3231_Read_Day(void);
// 12 or 24; anything else prints a complaint and selects 24. The hour digits are left as they are.
void DS3231_SET_Hour_Mode(std::uint16_t mode);
std::uint8_t DS3231_Read_Hour_Mode(void);
// Hour in 24-hour form (0-23), written in whichever form the chip's hour mode asks for.
void DS3231_SET_Time(std::uint8_t hour, std::uint8_t min, std::uint8_t sec);
void DS3231_Read_Time(std::uint8_t *time);
// Forces a conversion, waits 100 ms for it in full (no signal that returns shortens the wait), and
// returns degrees Celsius in steps of 0.25.
float DS3231_Read_Temperature(void);
