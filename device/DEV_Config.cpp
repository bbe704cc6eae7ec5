// The device access layer's facade: start-up, platform check, delays, and the entry points that
// forward to the I2C, GPIO and serial back ends.
#include "DEV_Config.h"

#include "dev_hardware_i2c.h"
#include "dev_output.h"
#include "dev_platform.h"
#include "dev_signal.h"
#include "dev_wait.h"
#include "sysfs_gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

std::uint32_t UART_Device;

namespace {

constexpr const char *i2c_device_path = "/dev/i2c-1";
constexpr const char *issue_path = "/etc/issue";

constexpr int report_failed_status = 1;
constexpr int bits_per_byte = 8;
// The kernel's default timer slack (50 us) would stretch every 1 ms sleep of a pause by up to 5 %. The
// slack is a setting of the calling thread (and of the threads it starts afterwards).
constexpr unsigned long timer_slack_ns = 1;

// Standard output is line-buffered into static storage: every line reaches a pipe, a file or the
// journal as soon as it is complete, and stdio allocates no buffer of its own on the heap.
char stdout_buffer[BUFSIZ];

constexpr int standard_descriptors = 3;  // standard input, output and error
constexpr const char *null_device = "/dev/null";

// A process may be started with a standard descriptor closed (">&-", or a parent that closed it). The
// next open() would then return that number, and the bus would take it: report lines written to
// standard output, or perror texts to standard error, would go out on the bus as I2C messages. So, as
// daemons and set-uid programs do, each closed one is opened on /dev/null first. Lower numbers are
// open by the time a number is checked, so open() returns exactly that number.
void open_standard_descriptors(void)
{
    for (int fd = 0; fd < standard_descriptors; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open(null_device, O_RDWR);
            (void)opened;
        }
    }
}

// open() and read() of /etc/issue can block (a FIFO, a hung network file system) and run with SIGINT
// let through; a signal whose handler returns without SA_RESTART makes them fail with EINTR, which is
// no fault of the file, so they are tried again.
int open_issue(void)
{
    int fd = -1;
    do {
        fd = open(issue_path, O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Prints the environment line and classifies the first word of /etc/issue.
int DEV_Equipment_Testing(void)
{
    const int fd = open_issue();
    DEV_Print("Current environment: ");
    if (fd < 0) {
        return DEV_PLATFORM_UNKNOWN;
    }
    const int code = DEV_Platform_From_Issue(fd);
    close(fd);
    return code;
}

// A report's hold: the thread's mask from before it, and whether the caller's own output had already
// set stdout's error flag. Each thread has its own, as each has its own mask.
struct ReportHold {
    DEV_SIGNAL_HOLD signals;
    bool error_before;
};

thread_local ReportHold report_hold;

// C has no call that sets a stream's error flag again once it was cleared. Reading from a stream that is
// open for writing only fails and sets it (EBADF), and standard output is such a stream; right after a
// report's line its buffer is empty, so nothing is written or lost on the way.
void restore_error_flag(FILE *stream)
{
    const int saved_errno = errno;
    (void)getc(stream);
    errno = saved_errno;
}

// The report could not be written: its reader has gone (EPIPE, with SIGPIPE ignored), the disk is full,
// the device fails. Writing on would lose every line unseen, so the program ends as on a fatal error.
// SIGINT stays held to the end: exit() writes out stdio once more.
[[noreturn]] void end_for_unwritten_report(int write_error)
{
    errno = write_error;
    DEV_Output_Error(&report_hold.signals, "Failed to write report");
    DEV_ModuleExit();
    exit(report_failed_status);
}

}  // namespace

std::uint8_t DEV_ModuleInit(void)
{
    open_standard_descriptors();
    prctl(PR_SET_TIMERSLACK, timer_slack_ns);
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    DEV_Signal_Release(&hold);

    DEV_Print_Line("USE_DEV_LIB \r");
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
    DEV_Print_Line("Device read failed or unrecognized!!!\r");
    DEV_Signal_Halt();
}

void DEV_Report_Hold(void)
{
    DEV_Output_Hold(stdout, &report_hold.signals);
    // Cleared for the report, so that its own failure shows; put back at the release.
    report_hold.error_before = ferror(stdout) != 0;
    clearerr(stdout);
}

void DEV_Report_Release(void)
{
    const int write_error = errno;
    if (ferror(stdout) != 0) {
        end_for_unwritten_report(write_error);
    }
    if (report_hold.error_before) {
        restore_error_flag(stdout);
    }
    DEV_Signal_Release(&report_hold.signals);
}

void DEV_Print_Last_Line(const char *text)
{
    DEV_Output_Last_Line(text);
}

void DEV_Delay_ms(std::uint32_t xms)
{
    DEV_Wait_Pause(xms);
}

void DEV_Chip_Wait_ms(std::uint32_t xms)
{
    DEV_Wait_Full(xms);
}

void DEV_Print_Text(const char *text)
{
    DEV_Print(text);
}

void DEV_I2C_Init(std::uint8_t addr)
{
    DEV_Print_Line("DEV I2C Device\r");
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
