// The device access layer's facade: start-up with the platform check, shut-down, delays, and the I2C,
// GPIO, serial and SPI entry points that the programs and their drivers use.
//
// Error rule for the whole facade: fatal failures (the bus cannot be opened or the chip address cannot
// be bound) print their message and end the process with status 1; an unrecognised platform halts the
// program; transfers are not checked and report nothing.
//
// Threads: the bus, the serial port and the layer's records are process-wide, one of each, so the layer
// is for one thread at a time; a program whose threads share it must take turns around whole uses of
// it (a bind and the transfers that follow). Signal masks, and the report hold's record of them, are
// per thread.
#pragma once

#include <cstdint>

// Start-up: opens any closed standard descriptor on /dev/null, sets the calling thread's timer slack to
// 1 ns (so that each 1 ms sleep of DEV_Delay_ms ends close to its time, not up to the kernel's default
// 50 us later), prints the banner, runs the platform check and returns (always 0) only when it passes;
// otherwise halts until a signal ends the process. From here on standard output is written out line by
// line.
//
// Signals: the layer installs no handler; SIGINT is the caller's to handle (or not). Every entry point
// leaves the caller's signal mask as it found it. SIGINT is held only while the layer is inside stdio
// (see dev_signal.h), so a stop handler may run at any other point: between two bus messages, in a
// blocking read of /etc/issue, in a pause, in the halt, or while a print waits for room in a standard
// output that its reader does not drain.
std::uint8_t DEV_ModuleInit(void);
// Shut-down: closes the I2C device, if one is open. Transfers after it reach no descriptor.
void DEV_ModuleExit(void);
// The platform gate run by DEV_ModuleInit: returns only on a recognised platform.
void GPIO_Config(void);
// A pause the caller asks for: xms milliseconds as that many 1 ms sleeps. A signal that has a handler
// ends it early, as it ends sleep(3), whenever during the pause it arrives: it is held until the end
// of the 1 ms step under way, then let through (its handler runs in here) and the pause returns.
// Signals that the caller blocks stay blocked; signals without a handler take their usual effect.
void DEV_Delay_ms(std::uint32_t xms);
// A wait that a chip needs (a conversion to finish): lasts xms milliseconds in full, whatever signals
// arrive and return; only a handler that ends the process (a stop on SIGINT) ends it early.
void DEV_Chip_Wait_ms(std::uint32_t xms);
// A driver's message on standard output, written as every message of the layer is (as fputs, with
// SIGINT held around it once standard output has room).
void DEV_Print_Text(const char *text);

// Bracket a program's printing of a report: SIGINT is held in between, so a stop handler that prints
// never finds stdio half-way. The hold first waits, with SIGINT let through, until standard output has
// room, so a reader that stops reading never keeps SIGINT held. The release ends the program when the
// report could not be written, whatever the error (the reader gone with SIGPIPE ignored, a full disk):
// one line on standard error naming it, the bus closed, status 1. stdout's error flag is left as the
// caller had it. Not nested; each thread has its own hold.
void DEV_Report_Hold(void);
void DEV_Report_Release(void);

// For a SIGINT handler that ends the process: prints text as puts does, after everything printed
// before. Its write waits at most 50 ms and what has not been written by then is dropped, so a stop
// never waits for a reader that stopped reading; nothing of standard output's open file (which other
// processes share) is changed for it, and a SIGPIPE raised by this write (the reader gone in the same
// Ctrl-C) does not end the process. Messages of the layer after it (a failed close in DEV_ModuleExit)
// are written the same way.
void DEV_Print_Last_Line(const char *text);

// I2C on /dev/i2c-1, one chip at a time: the one whose 7-bit address was bound last. The first call
// opens the bus; later ones bind another address on the same descriptor (each prints "DEV I2C Device").
// Transfers while no bus is open (before the first DEV_I2C_Init, after DEV_ModuleExit) move nothing:
// reads give 0, as from a chip that does not answer.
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
