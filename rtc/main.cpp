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

// The device layer lets SIGINT through only while it sleeps or halts, so this handler never interrupts
// a print or a transfer and may use stdio and exit(): the stop text follows the last complete line.
void Handler(int signo)
{
    (void)signo;
    puts("\r\nHandler:Program stop\r");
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
        printf("Day  %d\r\n", DS3231_Read_Day());
        DS3231_Read_Calendar(calendar);
        printf("Calendar %d %d %d\r\n", calendar[0], calendar[1], calendar[2]);
        DS3231_Read_Time(time);
        printf("hour : %d : %d : %d \r\n", time[0], time[1], time[2]);
        printf("temperature : %0.2f Celsius\r\n\r\n", static_cast<double>(DS3231_Read_Temperature()));
        DEV_Delay_ms(report_pause_ms);
    }
}
