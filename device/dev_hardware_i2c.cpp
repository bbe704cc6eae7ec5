// I2C back end: plain open/ioctl/read/write/close on /dev/i2c-N, where each read() or write() is one
// I2C message to the address bound with I2C_SLAVE.
#include "dev_hardware_i2c.h"

#include "dev_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

HARDWARE_I2C hardware_i2c;

namespace {

constexpr int exit_status_fatal = 1;
// Standard input, output and error: the lowest descriptor that the bus may have.
constexpr int first_bus_descriptor = 3;

// Whether hardware_i2c.fd is a descriptor that this module opened and has not closed yet. The record
// itself cannot tell: it starts at 0, which is standard input, and keeps its number after the close,
// when a file that the program opens next may take it. Transfers, the bind and the close look here
// first, so they never reach a descriptor that is not the bus.
bool device_open = false;

// A process started with a standard descriptor closed gets that number from the next open(). On the
// bus, report lines written to standard output, or perror texts to standard error, would go out as
// I2C messages; so the bus is moved above them (the start-up opens closed ones on /dev/null first, but
// that open can fail). A bus that cannot be moved counts as one that cannot be opened.
int above_standard_descriptors(int fd)
{
    if (fd < 0 || fd >= first_bus_descriptor) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD, first_bus_descriptor);
    const int dup_error = errno;
    close(fd);
    errno = dup_error;
    return moved;
}

[[noreturn]] void fail_to_open(void)
{
    perror("Failed to open i2c device.\n");
    puts("Failed to open i2c device\r");
    exit(exit_status_fatal);
}

}  // namespace

void DEV_HARDWARE_I2C_begin(const char *i2c_device)
{
    // SIGINT is held from the open until the descriptor is on record, or the stop handler could run
    // just after open() returned and find no device to close. i2c-dev's open does not block.
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    hardware_i2c.fd = above_standard_descriptors(open(i2c_device, O_RDWR));
    if (hardware_i2c.fd < 0) {
        // Nothing to put on record: SIGINT may stop the program while its messages wait for room.
        const int open_error = errno;
        DEV_Signal_Release(&hold);
        DEV_Output_Hold_For_Good();
        errno = open_error;
        fail_to_open();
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
            DEV_Output_Error(&hold, "Failed to close i2c device.\n");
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
    // i2c-dev takes the unshifted 7-bit address, without a read/write bit. With no bus open there is
    // nothing to bind, which fails as a refused address does.
    if (!device_open || ioctl(hardware_i2c.fd, I2C_SLAVE, static_cast<unsigned long>(addr)) < 0) {
        DEV_Output_Hold_For_Good();
        puts("Failed to access bus.");
        exit(exit_status_fatal);
    }
}

// Transfers are fire-and-forget: a short or failed message is neither detected nor retried, and a
// destination keeps what it held wherever no byte arrived. With no bus open a transfer moves nothing,
// as with a chip that does not answer.
std::uint8_t DEV_HARDWARE_I2C_write(const char *buf, std::uint32_t len)
{
    if (device_open) {
        const ssize_t moved = write(hardware_i2c.fd, buf, len);
        (void)moved;
    }
    return 0;
}

std::uint8_t DEV_HARDWARE_I2C_read(std::uint8_t reg, char *buf, std::uint32_t len)
{
    if (device_open) {
        // Two messages, not one combined transfer: the register address, then the read.
        const char reg_addr = static_cast<char>(reg);
        const ssize_t written = write(hardware_i2c.fd, &reg_addr, 1);
        (void)written;
        const ssize_t moved = read(hardware_i2c.fd, buf, len);
        (void)moved;
    }
    return 0;
}

std::uint8_t DEV_HARDWARE_I2C_Onlyread(char *buf, std::uint32_t len)
{
    if (device_open) {
        const ssize_t moved = read(hardware_i2c.fd, buf, len);
        (void)moved;
    }
    return 0;
}
