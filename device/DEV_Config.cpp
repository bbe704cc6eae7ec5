// The device access layer's facade: start-up, platform check, delays, and the entry points that
// forward to the I2C, GPIO and serial back ends.
#include "DEV_Config.h"

#include "dev_hardware_i2c.h"
#include "dev_platform.h"
#include "dev_signal.h"
#include "sysfs_gpio.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

std::uint32_t UART_Device;

namespace {

constexpr const char *i2c_device_path = "/dev/i2c-1";
constexpr const char *issue_path = "/etc/issue";

constexpr std::uint32_t usec_per_ms = 1000;
constexpr int bits_per_byte = 8;
// The kernel's default timer slack (50 us) would stretch every 1 ms sleep of a pause by up to 5 %.
constexpr unsigned long timer_slack_ns = 1;

// Standard output is line-buffered into static storage: every line reaches a pipe, a file or the
// journal as soon as it is complete, and stdio allocates no buffer of its own on the heap.
char stdout_buffer[BUFSIZ];

// Prints the environment line and classifies the first word of /etc/issue.
int DEV_Equipment_Testing(void)
{
    const int fd = open(issue_path, O_RDONLY);
    printf("Current environment: ");
    if (fd < 0) {
        return DEV_PLATFORM_UNKNOWN;
    }
    const int code = DEV_Platform_From_Issue(fd);
    close(fd);
    return code;
}

}  // namespace

std::uint8_t DEV_ModuleInit(void)
{
    DEV_Signal_Hold();
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    prctl(PR_SET_TIMERSLACK, timer_slack_ns);

    puts("USE_DEV_LIB \r");
    GPIO_Config();
    return 0;
}

void DEV_ModuleExit(void)
{
    DEV_HARDWARE_I2C_end();
}

void GPIO_Config(void)
{
    const int code = DEV_Equipment_Testing();
    if (code == DEV_PLATFORM_RASPBIAN || code == DEV_PLATFORM_OTHER) {
        return;
    }
    puts("Device read failed or unrecognized!!!\r");
    DEV_Signal_Halt();
}

void DEV_Delay_ms(std::uint32_t xms)
{
    // Nothing but the sleeps runs while SIGINT is let through, so its handler interrupts only them.
    DEV_Signal_Let_Through();
    for (std::uint32_t i = 0; i < xms; i++) {
        usleep(usec_per_ms);
    }
    DEV_Signal_Hold();
}

void DEV_I2C_Init(std::uint8_t addr)
{
    puts("DEV I2C Device\r");
    // The bus is opened once: binding the next chip only rebinds the address on the same descriptor, so
    // a program that switches between chips holds one descriptor, not one more per switch.
    if (!DEV_HARDWARE_I2C_isOpen()) {
        DEV_HARDWARE_I2C_begin(i2c_device_path);
    }
    DEV_HARDWARE_I2C_setSlaveAddress(addr);
}

void I2C_Write_Byte(std::uint8_t reg, std::uint8_t value)
{
    const char message[2] = {static_cast<char>(reg), static_cast<char>(value)};
    DEV_HARDWARE_I2C_write(message, sizeof message);
}

void I2C_Write_nByte(std::uint8_t *buf, std::uint32_t len)
{
    DEV_HARDWARE_I2C_write(reinterpret_cast<const char *>(buf), len);
}

std::int32_t I2C_Read_Byte(std::uint8_t reg)
{
    std::uint8_t value = 0;
    DEV_HARDWARE_I2C_read(reg, reinterpret_cast<char *>(&value), 1);
    return value;
}

std::int32_t I2C_Read_Word(std::uint8_t reg)
{
    std::uint8_t bytes[2] = {0, 0};
    DEV_HARDWARE_I2C_read(reg, reinterpret_cast<char *>(bytes), sizeof bytes);
    return (bytes[1] << bits_per_byte) | bytes[0];
}

void I2C_Read_nByte(std::uint8_t *buf, std::uint32_t len)
{
    DEV_HARDWARE_I2C_Onlyread(reinterpret_cast<char *>(buf), len);
}

void DEV_GPIO_Mode(std::uint16_t pin, std::uint16_t mode)
{
    SYSFS_GPIO_Export(pin);
    SYSFS_GPIO_Direction(pin, mode == 0 ? SYSFS_GPIO_IN : SYSFS_GPIO_OUT);
}

void DEV_Digital_Write(std::uint16_t pin, std::uint8_t value)
{
    SYSFS_GPIO_Write(pin, value);
}

std::uint8_t DEV_Digital_Read(std::uint16_t pin)
{
    // A failed read (-1) comes out as 255.
    return static_cast<std::uint8_t>(SYSFS_GPIO_Read(pin));
}

void DEV_UART_Init(std::uint32_t device)
{
    UART_Device = device;
}

void UART_Write_Byte(std::uint8_t data)
{
    (void)data;
}

std::uint32_t UART_Read_Byte(void)
{
    return 0;
}

void UART_Set_Baudrate(std::uint32_t baudrate)
{
    (void)baudrate;
}

std::uint8_t UART_Write_nByte(std::uint8_t *buf, std::uint32_t len)
{
    (void)buf;
    (void)len;
    return 0;
}

void DEV_SPI_Init(void)
{
}

void DEV_SPI_WriteByte(std::uint8_t value)
{
    (void)value;
}

void DEV_SPI_Write_nByte(std::uint8_t *buf, std::uint32_t len)
{
    (void)buf;
    (void)len;
}
