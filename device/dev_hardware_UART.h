// Serial back end over termios: one port, opened by path, raw mode, speed and frame set here.
#pragma once

#include <cstdint>
#include <termios.h>

struct HARDWARE_UART {
    std::int32_t fd;  // descriptor of the open port; 0 until opened, keeps its number after the close
};

extern HARDWARE_UART hardware_UART;
// The one working copy of the port's settings: the frame set-up fills it from the device and edits it;
// a speed change edits only its speeds and applies it as it stands.
extern struct termios UART_Set;

// Opens the port (read-write, not as controlling terminal), then 9600 bit/s and 8N1. On failure
// reports and ends the process with status 1. A port that an earlier begin opened is closed first, so
// the back end holds one descriptor however often it is begun.
void DEV_HARDWARE_UART_begin(const char *UART_device);
// Closes the port that begin opened; does nothing when none is open (before begin, a second end), so it
// never closes a descriptor that has taken the record's number since. The record keeps its number.
void DEV_HARDWARE_UART_end(void);
// Discards pending input and output, then sets both speeds. The argument is a termios speed code
// (B50 ... B230400) or the rate in bit/s; anything else selects 9600.
void DEV_HARDWARE_UART_setBaudrate(std::uint32_t Baudrate);
// Frame: 5-8 data bits, 1 or 2 stop bits, parity N, O, E or S in either case. 1 on success, 0 on failure.
int DEV_HARDWARE_UART_Set(int databits, int stopbits, int parity);

std::uint8_t DEV_HARDWARE_UART_writeByte(std::uint8_t buf);
std::uint8_t DEV_HARDWARE_UART_write(const char *buf, std::uint32_t len);
// One byte received, 0 to 255; 0 when nothing could be read.
std::uint8_t DEV_HARDWARE_UART_readByte(void);
std::uint8_t DEV_HARDWARE_UART_read(char *buf, std::uint32_t len);
