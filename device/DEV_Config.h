// The device access layer's facade: start-up with the platform check, shut-down, delays, and the I2C,
// GPIO, serial and SPI entry points that the programs and their drivers use.
//
// Error rule for the whole facade: fatal failures (the bus cannot be opened or the chip address cannot
// be bound) print their message and end the process with status 1; an unrecognised platform halts the
// program; transfers are not checked and report nothing.
#pragma once

#include <cstdint>

// Start-up: opens any closed standard descriptor on /dev/null, prints the banner, runs the platform
// check and returns (always 0) only when it passes; otherwise halts until a signal ends the process.
// From here on standard output is written out line by line.
//
// Signals: every entry point leaves the caller's signal mask as it found it. SIGINT is held only while
// the layer is inside stdio (see dev_signal.h), so a stop handler may run at any other point, between
// two bus messages, in a blocking read of /etc/issue, in a pause or in the halt.
std::uint8_t DEV_ModuleInit(void);
// Shut-down: closes the I2C device, if one is open.
void DEV_ModuleExit(void);
// The platform gate run by DEV_ModuleInit: returns only on a recognised platform.
void GPIO_Config(void);
// Sleeps xms milliseconds as that many 1 ms sleeps.
void DEV_Delay_ms(std::uint32_t xms);

// Bracket a program's printing of a report: SIGINT is held in between, so a stop handler that prints
// never finds stdio half-way. The release ends the program when the report could not be written
// because standard output's reader is gone (EPIPE, with SIGPIPE ignored): one line on standard
// error, the bus closed, status 1. Other write errors are not examined. Not nested.
void DEV_Report_Hold(void);
void DEV_Report_Release(void);

// I2C on /dev/i2c-1, one chip at a time: the one whose 7-bit address was bound last. The first call
// opens the bus; later ones bind another address on the same descriptor (each prints "DEV I2C Device").
void DEV_I2C_Init(std::uint8_t addr);
void I2C_Write_Byte(std::uint8_t reg, std::uint8_t value);
void I2C_Write_nByte(std::uint8_t *buf, std::uint32_t len);
// Register address written, then one byte read; 0 when no byte arrives.
std::int32_t I2C_Read_Byte(std::uint8_t reg);
// Register address written, then two bytes read, the first on the bus as the low byte.
std::int32_t I2C_Read_Word(std::uint8_t reg);
// One read message with no register-address write: the chip's pointer decides what comes.
void I2C_Read_nByte(std::uint8_t *buf, std::uint32_t len);

// GPIO through sysfs: mode 0 is input, anything else output; level 0 is low, anything else high.
// Pins are the kernel's sysfs GPIO numbers: a GPIO chip's lines start at its base, which on Raspberry Pi
// kernels 6.6 and later is 512 for the SoC's lines, so GPIO17 is 529 there (17 on older kernels);
// /sys/class/gpio/gpiochip*/base and label tell.
void DEV_GPIO_Mode(std::uint16_t pin, std::uint16_t mode);
void DEV_Digital_Write(std::uint16_t pin, std::uint8_t value);
// The line's level, 0 or 1; 255 when its value file cannot be opened or read.
std::uint8_t DEV_Digital_Read(std::uint16_t pin);

// Serial entry points of the facade. They do not reach the serial back end: users of the serial port
// call dev_hardware_UART directly. DEV_UART_Init only records the number that names the device.
extern std::uint32_t UART_Device;
void DEV_UART_Init(std::uint32_t device);
void UART_Write_Byte(std::uint8_t data);
std::uint32_t UART_Read_Byte(void);
void UART_Set_Baudrate(std::uint32_t baudrate);
std::uint8_t UART_Write_nByte(std::uint8_t *buf, std::uint32_t len);

// SPI is not wired on this board; the entry points accept their arguments and do nothing.
void DEV_SPI_Init(void);
void DEV_SPI_WriteByte(std::uint8_t value);
void DEV_SPI_Write_nByte(std::uint8_t *buf, std::uint32_t len);
