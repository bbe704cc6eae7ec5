// adc_monitor: puts an ADS1113 on I2C bus 1 into continuous conversion and prints its input in volts
// once a second until Ctrl-C.
#include "ADS1113.h"
#include "DEV_Config.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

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

    // No wait after the configuration: the first reading is taken at once, and until the chip's first
    // conversion ends (about 1.2 ms at 860 samples/s) its conversion register still reads 0.
    ADS1113_Init();
    for (;;) {
        printf("AD : %f\r\n", static_cast<double>(ADS1113_GetValue()));
        DEV_Delay_ms(report_pause_ms);
    }
}
