// Test helper: a user's program on the clock driver that keeps a SIGALRM timer of its own, every 20 ms,
// whose handler was installed with SA_RESTART and only counts. It takes three temperature readings and
// says on standard output how many alarms came meanwhile; the bus trace shows how long each
// conversion was given.
#include "DEV_Config.h"
#include "DS3231.h"

#include <csignal>
#include <cstdio>
#include <sys/time.h>

namespace {

constexpr std::uint8_t clock_address = 0x68;
constexpr int readings = 3;
constexpr suseconds_t alarm_interval_us = 20000;

volatile std::sig_atomic_t alarms = 0;

void count_alarm(int signo)
{
    (void)signo;
    alarms = alarms + 1;
}

void set_alarm_timer(suseconds_t interval_us)
{
    const itimerval timer = {{0, interval_us}, {0, interval_us}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

int main()
{
    struct sigaction action = {};
    action.sa_handler = count_alarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);

    DEV_ModuleInit();
    DEV_I2C_Init(clock_address);
    set_alarm_timer(alarm_interval_us);
    for (int reading = 0; reading < readings; reading++) {
        std::printf("temperature %.2f\n", static_cast<double>(DS3231_Read_Temperature()));
    }
    set_alarm_timer(0);
    std::printf("alarms %d\n", static_cast<int>(alarms));
    DEV_ModuleExit();
    return 0;
}
