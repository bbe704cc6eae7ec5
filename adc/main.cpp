// adc_monitor: puts an ADS1113 on I2C bus 1 into continuous conversion and prints its input in volts
// once a second until Ctrl-C.
#include "ADS1113.h"
#include "DEV_Config.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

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

    // No wait after the configuration: the first reading is taken at once, and until the chip's first
    // conversion ends (about 1.2 ms at 860 samples/s) its conversion register still reads 0.
    ADS1113_Init();
    for (;;) {
        // The reading is taken first, so SIGINT is held only around the printf.
        const double volts = ADS1113_GetValue();
        DEV_Report_Hold();
        printf("AD : %f\r\n", volts);
        DEV_Report_Release();
        DEV_Delay_ms(report_pause_ms);
    }
}
