// rtc_monitor: sets a DS3231 on I2C bus 1 to 24-hour mode and ten seconds before the end of 2099, then
// reports weekday, date, time and temperature about every 1.1 s until Ctrl-C.
#include "DEV_Config.h"
#include "DS3231.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint8_t ds3231_address = 0x68;
constexpr std::uint16_t hour_mode = 24;
constexpr std::uint16_t start_year = 2099;
constexpr std::uint16_t start_month = 12;
constexpr std::uint16_t start_date = 31;
constexpr std::uint16_t start_weekday = 7;
constexpr std::uint8_t start_hour = 23;
constexpr std::uint8_t start_minute = 59;
constexpr std::uint8_t start_second = 50;
constexpr std::uint32_t report_pause_ms = 1000;

// SIGINT is held wherever this program or the device layer is inside stdio, so when this handler runs
// no stream is in use and it may print with stdio and end with exit(). It runs at most one bus message
// (the kernel delivers the signal when the read() or write() returns) or one report line after Ctrl-C,
// and at once where the program waits for room in a standard output that its reader does not drain.
// The stop text comes after all earlier output; it waits only briefly for such a reader and is
// dropped when it cannot be written, so the stop never hangs on it, and a reader that has gone (cat
// ended by the same Ctrl-C) does not change the status. The handler never returns to the
// interrupted code.
void Handler(int signo)
{
    (void)signo;
    DEV_Print_Last_Line("\r\nHandler:Program stop\r");
    DEV_ModuleExit();
    exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    signal(SIGINT, Handler);
    DEV_ModuleInit();

    DEV_I2C_Init(ds3231_address);
    DS3231_SET_Hour_Mode(hour_mode);
    DS3231_SET_Calendar(start_year, start_month, start_date);
    DS3231_SET_Day(start_weekday);
    DS3231_SET_Time(start_hour, start_minute, start_second);

    std::uint16_t calendar[DS3231_CALENDAR_FIELDS] = {0, 0, 0};
    std::uint8_t time[DS3231_TIME_FIELDS] = {0, 0, 0};
    for (;;) {
        // Each reading is taken first and printed after it, so SIGINT is held only around the printf.
        const int day = DS3231_Read_Day();
        DEV_Report_Hold();
        printf("Day  %d\r\n", day);
        DEV_Report_Release();
        DS3231_Read_Calendar(calendar);
        DEV_Report_Hold();
        printf("Calendar %d %d %d\r\n", calendar[0], calendar[1], calendar[2]);
        DEV_Report_Release();
        DS3231_Read_Time(time);
        DEV_Report_Hold();
        printf("hour : %d : %d : %d \r\n", time[0], time[1], time[2]);
        DEV_Report_Release();
        const double temperature = DS3231_Read_Temperature();
        DEV_Report_Hold();
        printf("temperature : %0.2f Celsius\r\n\r\n", temperature);
        DEV_Report_Release();
        DEV_Delay_ms(report_pause_ms);
    }
}
