// I2C back end: plain open/ioctl/read/write/close on /dev/i2c-N, where each read() or write() is one
// I2C message to the address bound with I2C_SLAVE.
#include "dev_hardware_i2c.h"

#include "dev_signal.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

HARDWARE_I2C hardware_i2c;

namespace {

constexpr int exit_status_fatal = 1;

// Whether hardware_i2c.fd is a descriptor that this module opened and has not closed yet. The record
// itself cannot tell: it starts at 0, which is standard input, and keeps its number after the close.
bool device_open = false;

}  // namespace

void DEV_HARDWARE_I2C_begin(const char *i2c_device)
{
    // SIGINT is held from the open until the descriptor is on record, or the stop handler could run
    // just after open() returned and find no device to close. i2c-dev's open does not block.
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    hardware_i2c.fd = open(i2c_device, O_RDWR);
    if (hardware_i2c.fd < 0) {
        DEV_Signal_Hold_For_Good();
        perror("Failed to open i2c device.\n");
        puts("Failed to open i2c device\r");
        exit(exit_status_fatal);
    }
    device_open = true;
    DEV_Signal_Release(&hold);
}

void DEV_HARDWARE_I2C_end(void)
{
    // Held, so that the record and the descriptor change together and perror is not interrupted.
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    if (device_open) {
        device_open = false;
        if (close(hardware_i2c.fd) != 0) {
            perror("Failed to close i2c device.\n");
        }
    }
    DEV_Signal_Release(&hold);
}

bool DEV_HARDWARE_I2C_isOpen(void)
{
    return device_open;
}

void DEV_HARDWARE_I2C_setSlaveAddress(std::uint8_t addr)
{
    // i2c-dev takes the unshifted 7-bit address, without a read/write bit.
    if (ioctl(hardware_i2c.fd, I2C_SLAVE, static_cast<unsigned long>(addr)) < 0) {
        DEV_Signal_Hold_For_Good();
        puts("Failed to access bus.");
        exit(exit_status_fatal);
    }
}

// Transfers are fire-and-forget: a short or failed message is neither detected nor retried, and a
// destination keeps what it held wherever no byte arrived.
std::uint8_t DEV_HARDWARE_I2C_write(const char *buf, std::uint32_t len)
{
    const ssize_t moved = write(hardware_i2c.fd, buf, len);
    (void)moved;
    return 0;
}

std::uint8_t DEV_HARDWARE_I2C_read(std::uint8_t reg, char *buf, std::uint32_t len)
{
    // Two messages, not one combined transfer: the register address, then the read.
    const char reg_addr = static_cast<char>(reg);
    const ssize_t written = write(hardware_i2c.fd, &reg_addr, 1);
    (void)written;
    const ssize_t moved = read(hardware_i2c.fd, buf, len);
    (void)moved;
    return 0;
}

std::uint8_t DEV_HARDWARE_I2C_Onlyread(char *buf, std::uint32_t len)
{
    const ssize_t moved = read(hardware_i2c.fd, buf, len);
    (void)moved;
    return 0;
}
