// Serial back end: termios in raw mode with VMIN 1, so every read blocks until a byte has arrived.
#include "dev_hardware_UART.h"

#include "dev_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

HARDWARE_UART hardware_UART;
struct termios UART_Set;

namespace {

constexpr int exit_status_fatal = 1;

// The descriptor that begin opened and end has not closed yet, or -1. The record cannot tell: it starts
// at 0, which is standard input, and keeps its number after the close, when a file that the program
// opens next may take it.
int opened_port = -1;

// Reads wait for at least one byte; 15 s is the inter-byte timer.
constexpr cc_t read_min_bytes = 1;
constexpr cc_t read_timeout_ds = 150;

struct Speed {
    std::uint32_t rate;  // bits per second
    speed_t code;        // the termios code, which callers may pass instead of the rate
};

constexpr Speed speeds[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

constexpr speed_t fallback_speed = B9600;
constexpr std::uint32_t begin_speed = B9600;
constexpr int begin_data_bits = 8;
constexpr int begin_stop_bits = 1;
constexpr int begin_parity = 'N';

speed_t speed_code(std::uint32_t requested)
{
    for (const Speed &speed : speeds) {
        if (requested == speed.rate || requested == speed.code) {
            return speed.code;
        }
    }
    return fallback_speed;
}

bool set_data_bits(int databits)
{
    tcflag_t size = 0;
    // NOLINTBEGIN(readability-magic-numbers): the labels are the data bit counts themselves.
    switch (databits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    // NOLINTEND(readability-magic-numbers)
    default:
        DEV_Print_Error_Text("Unsupported data size.\n");
        return false;
    }
    UART_Set.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    UART_Set.c_cflag |= size;
    return true;
}

bool set_parity(int parity)
{
    switch (parity) {
    case 'n':
    case 'N':
        UART_Set.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        UART_Set.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        return true;
    case 'o':
    case 'O':
        UART_Set.c_cflag |= PARENB;
        UART_Set.c_cflag |= PARODD;
        UART_Set.c_iflag |= INPCK;
        return true;
    case 'e':
    case 'E':
        UART_Set.c_cflag |= PARENB;
        UART_Set.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        UART_Set.c_iflag |= INPCK;
        return true;
    case 's':
    case 'S':
        // Space parity: no parity bit is generated; the stop-bit step below decides CSTOPB.
        UART_Set.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        UART_Set.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        UART_Set.c_iflag |= INPCK;
        return true;
    default:
        DEV_Print_Error_Text("Unsupported parity.\n");
        return false;
    }
}

bool set_stop_bits(int stopbits)
{
    switch (stopbits) {
    case 1:
        UART_Set.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        return true;
    case 2:
        UART_Set.c_cflag |= CSTOPB;
        return true;
    default:
        DEV_Print_Error_Text("Unsupported stopbits.\n");
        return false;
    }
}

void set_raw_mode(void)
{
    UART_Set.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    UART_Set.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    UART_Set.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL);
    UART_Set.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL);
    UART_Set.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
}

}  // namespace

void DEV_HARDWARE_UART_begin(const char *UART_device)
{
    // One port at a time: a begin after begin closes the port opened before.
    DEV_HARDWARE_UART_end();
    hardware_UART.fd = open(UART_device, O_RDWR | O_NOCTTY);
    if (hardware_UART.fd < 0) {
        const int open_error = errno;
        DEV_Output_Hold_For_Good();
        errno = open_error;
        perror("Failed to open UART device.\n");
        exit(exit_status_fatal);
    }
    opened_port = hardware_UART.fd;
    DEV_HARDWARE_UART_setBaudrate(begin_speed);
    DEV_HARDWARE_UART_Set(begin_data_bits, begin_stop_bits, begin_parity);
}

void DEV_HARDWARE_UART_end(void)
{
    // Only what begin opened, and only once.
    if (opened_port < 0) {
        return;
    }
    const int port = opened_port;
    opened_port = -1;
    if (close(port) != 0) {
        DEV_Print_Error("Failed to close UART device.\n");
    }
}

void DEV_HARDWARE_UART_setBaudrate(std::uint32_t Baudrate)
{
    tcflush(hardware_UART.fd, TCIOFLUSH);
    const speed_t code = speed_code(Baudrate);
    cfsetispeed(&UART_Set, code);
    cfsetospeed(&UART_Set, code);
    if (tcsetattr(hardware_UART.fd, TCSANOW, &UART_Set) != 0) {
        DEV_Print_Error("tcsetattr fd");
    }
}

int DEV_HARDWARE_UART_Set(int databits, int stopbits, int parity)
{
    if (tcgetattr(hardware_UART.fd, &UART_Set) != 0) {
        DEV_Print_Error("tcgetattr fd");
        return 0;
    }
    UART_Set.c_cflag |= CLOCAL | CREAD;
    if (!set_data_bits(databits) || !set_parity(parity) || !set_stop_bits(stopbits)) {
        return 0;
    }
    set_raw_mode();
    tcflush(hardware_UART.fd, TCIFLUSH);
    UART_Set.c_cc[VTIME] = read_timeout_ds;
    UART_Set.c_cc[VMIN] = read_min_bytes;
    if (tcsetattr(hardware_UART.fd, TCSANOW, &UART_Set) != 0) {
        DEV_Print_Error("tcsetattr fd");
        return 0;
    }
    return 1;
}

// Transfers are not checked: a short or failed read or write goes unreported.
std::uint8_t DEV_HARDWARE_UART_writeByte(std::uint8_t buf)
{
    const ssize_t written = write(hardware_UART.fd, &buf, 1);
    (void)written;
    return 0;
}

std::uint8_t DEV_HARDWARE_UART_write(const char *buf, std::uint32_t len)
{
    const ssize_t written = write(hardware_UART.fd, buf, len);
    (void)written;
    return 0;
}

std::uint8_t DEV_HARDWARE_UART_readByte(void)
{
    std::uint8_t buf = 0;
    const ssize_t got = read(hardware_UART.fd, &buf, 1);
    (void)got;
    return buf;
}

std::uint8_t DEV_HARDWARE_UART_read(char *buf, std::uint32_t len)
{
    const ssize_t got = read(hardware_UART.fd, buf, len);
    (void)got;
    return 0;
}
