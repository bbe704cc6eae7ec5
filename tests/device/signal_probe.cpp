// Test helper: a user's own small program on the device layer, run on the simulated board.
//   mask            calls every entry point of the layer that returns, each twice, under two masks,
//                   and says on standard error for each whether the mask came back as it was
//   pause | delay | uart
//                   DEV_ModuleInit, "ready" on standard output, then blocks: in pause(), in a long
//                   DEV_Delay_ms, or in DEV_HARDWARE_UART_readByte on a pseudo-terminal that nobody
//                   writes; SIGINT keeps its default action
//   bus-descriptor  DEV_ModuleInit, DEV_I2C_Init, then the bus descriptor's number on standard output
//                   and standard error (either may have been started closed)
#include "DEV_Config.h"
#include "dev_hardware_UART.h"
#include "dev_hardware_i2c.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int usage_status = 2;
constexpr std::uint8_t clock_address = 0x68;
constexpr std::uint8_t seconds_register = 0x00;
constexpr std::uint32_t long_delay_ms = 60000;
constexpr std::uint16_t gpio_pin = 17;

// A pseudo-terminal's slave side, for the serial entry points; its master stays open and silent.
char terminal[64];

bool open_terminal(void)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, terminal, sizeof terminal) != 0) {
        return false;
    }
    return true;
}

struct Entry {
    const char *name;
    void (*call)(void);
};

std::uint8_t bytes[2] = {seconds_register, 0};

const Entry entries[] = {
    {"DEV_ModuleInit", [] { DEV_ModuleInit(); }},
    {"GPIO_Config", [] { GPIO_Config(); }},
    {"DEV_I2C_Init", [] { DEV_I2C_Init(clock_address); }},
    {"I2C_Write_Byte", [] { I2C_Write_Byte(seconds_register, 0); }},
    {"I2C_Write_nByte", [] { I2C_Write_nByte(bytes, 1); }},
    {"I2C_Read_Byte", [] { I2C_Read_Byte(seconds_register); }},
    {"I2C_Read_Word", [] { I2C_Read_Word(seconds_register); }},
    {"I2C_Read_nByte", [] { I2C_Read_nByte(bytes, sizeof bytes); }},
    {"DEV_Delay_ms", [] { DEV_Delay_ms(2); }},
    {"DEV_Report_Hold+Release", [] {
         DEV_Report_Hold();
         DEV_Report_Release();
     }},
    {"DEV_GPIO_Mode", [] { DEV_GPIO_Mode(gpio_pin, 1); }},
    {"DEV_Digital_Write", [] { DEV_Digital_Write(gpio_pin, 1); }},
    {"DEV_Digital_Read", [] { DEV_Digital_Read(gpio_pin); }},
    {"DEV_SPI_Init", [] { DEV_SPI_Init(); }},
    {"DEV_HARDWARE_UART_begin", [] { DEV_HARDWARE_UART_begin(terminal); }},
    {"DEV_HARDWARE_UART_Set", [] { DEV_HARDWARE_UART_Set(9, 1, 'N'); }},  // 9 data bits: refused, with a message
    {"DEV_HARDWARE_UART_writeByte", [] { DEV_HARDWARE_UART_writeByte('x'); }},
    {"DEV_HARDWARE_UART_end", [] { DEV_HARDWARE_UART_end(); }},  // the second time a failing close, reported
    {"DEV_ModuleExit", [] { DEV_ModuleExit(); }},
};

bool same_mask(const sigset_t &a, const sigset_t &b)
{
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        if (sigismember(&a, signal_number) != sigismember(&b, signal_number)) {
            return false;
        }
    }
    return true;
}

int check_masks(void)
{
    if (!open_terminal()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    sigset_t masks[2];
    sigemptyset(&masks[0]);
    sigemptyset(&masks[1]);
    sigaddset(&masks[1], SIGINT);
    sigaddset(&masks[1], SIGUSR1);
    for (const Entry &entry : entries) {
        bool kept = true;
        for (const sigset_t &mask : masks) {
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            entry.call();
            sigset_t after;
            sigprocmask(SIG_SETMASK, nullptr, &after);
            kept = kept && same_mask(mask, after);
        }
        std::fprintf(stderr, "%s %s\n", entry.name, kept ? "kept the mask" : "changed the mask");
    }
    return 0;
}

void ready(void)
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: signal_probe mask|pause|delay|uart|bus-descriptor\n", stderr);
        return usage_status;
    }
    const char *mode = argv[1];
    if (std::strcmp(mode, "mask") == 0) {
        return check_masks();
    }
    if (std::strcmp(mode, "uart") == 0 && !open_terminal()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    DEV_ModuleInit();
    if (std::strcmp(mode, "pause") == 0) {
        ready();
        pause();
    } else if (std::strcmp(mode, "delay") == 0) {
        ready();
        DEV_Delay_ms(long_delay_ms);
    } else if (std::strcmp(mode, "uart") == 0) {
        DEV_HARDWARE_UART_begin(terminal);
        ready();
        DEV_HARDWARE_UART_readByte();
    } else if (std::strcmp(mode, "bus-descriptor") == 0) {
        DEV_I2C_Init(clock_address);
        std::fprintf(stderr, "bus descriptor %d\n", hardware_i2c.fd);
        std::printf("bus descriptor %d\n", hardware_i2c.fd);
        DEV_ModuleExit();
        return 0;
    } else {
        return usage_status;
    }
    std::fputs("still running\n", stderr);
    return 1;
}
