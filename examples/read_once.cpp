// read_once: a program of one's own on the board-monitors library. It reads the DS3231's time of day
// and temperature and the ADS1113's input once, prints them and ends. Unlike rtc_monitor it does not
// set the clock.
#include <board-monitors/ADS1113.h>
#include <board-monitors/DEV_Config.h>
#include <board-monitors/DS3231.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint8_t ds3231_address = 0x68;
// At 860 samples per second the converter's first result is ready about 1.2 ms after ADS1113_Init;
// until then its conversion register reads 0.
constexpr std::uint32_t first_conversion_ms = 2;

}  // namespace

int main()
{
    // Banner and platform check; on an unrecognised platform this never returns.
    DEV_ModuleInit();

    // The layer talks to one chip at a time, the one bound last. Binding ends the program with status 1
    // when the bus cannot be opened or the address cannot be bound; a chip that does not answer is not
    // noticed there: its readings come back as 0.
    DEV_I2C_Init(ds3231_address);
    std::uint8_t time[DS3231_TIME_FIELDS] = {};
    DS3231_Read_Time(time);
    const float celsius = DS3231_Read_Temperature();

    // Binds 0x48 on the same bus descriptor and starts continuous conversion.
    ADS1113_Init();
    DEV_Chip_Wait_ms(first_conversion_ms);
    const float volts = ADS1113_GetValue();

    std::printf("time %02u:%02u:%02u\n", time[0], time[1], time[2]);
    std::printf("temperature %.2f C\n", static_cast<double>(celsius));
    std::printf("input %.4f V\n", static_cast<double>(volts));

    DEV_ModuleExit();  // closes the bus
    return 0;
}
