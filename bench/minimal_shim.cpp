// The least a preload library must do to run rtc_monitor and adc_monitor in virtual time, as the
// benchmark's yardstick for the simulated board: /etc/issue reads as Raspbian, /dev/i2c-1 is a
// descriptor of /dev/null whose reads answer from a fixed register file (a DS3231 at power-on, which
// also serves the converter's two-byte reads), every sleep returns at once and adds to a virtual
// clock (which CLOCK_MONOTONIC reads), and once that clock reaches BENCH_SHIM_SECONDS the shim raises
// SIGINT. With BENCH_SHIM_TRACE
// set it appends a trace line per open, bind, message and close of the bus to that file, one write(2)
// each, as the board's --trace does. No state file, no lock, no chip model: whatever the board spends
// beyond this is the board's own cost.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int64_t ns_per_s = 1000000000;
constexpr std::int64_t ns_per_us = 1000;
constexpr char issue_text[] = "Raspbian GNU/Linux 12 \\n \\l\n\n";
// DS3231 registers 0x00-0x12 at power-on: 00:00:00 on day 1, 01-01-00, control 0x1c, status 0x88,
// 25.25 degrees.
constexpr std::uint8_t power_on_registers[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x1c, 0x88, 0x00, 0x19, 0x40};
constexpr std::size_t register_count = sizeof power_on_registers;
constexpr std::size_t line_size = 256;
constexpr std::size_t traced_bytes = 64;
constexpr char hex_digits[] = "0123456789abcdef";

using OpenFunction = int(const char *, int, ...);
using ReadFunction = ssize_t(int, void *, std::size_t);
using WriteFunction = ssize_t(int, const void *, std::size_t);
using CloseFunction = int(int);
using IoctlFunction = int(int, unsigned long, ...);

OpenFunction *libc_open;
ReadFunction *libc_read;
WriteFunction *libc_write;
CloseFunction *libc_close;
IoctlFunction *libc_ioctl;

int bus_fd = -1;
std::uint8_t registers[register_count];
std::size_t pointer;
std::int64_t virtual_ns;
std::int64_t stop_ns = INT64_MAX;
bool stopped;
int trace_fd = -1;
unsigned long bound_address;

// "<seconds>.<micro> <event>[ bytes]\n" in one write.
void trace(const char *event, const std::uint8_t *bytes, std::size_t count)
{
    if (trace_fd < 0) {
        return;
    }
    char line[line_size];
    const std::int64_t us = virtual_ns / ns_per_us;
    int used = std::snprintf(line, sizeof line, "%lld.%06lld %s", static_cast<long long>(us / 1000000),
                             static_cast<long long>(us % 1000000), event);
    for (std::size_t i = 0; i < count && i < traced_bytes; ++i) {
        line[used++] = ' ';
        line[used++] = hex_digits[bytes[i] >> 4];
        line[used++] = hex_digits[bytes[i] & 0xf];
    }
    line[used++] = '\n';
    const ssize_t written = libc_write(trace_fd, line, static_cast<std::size_t>(used));
    (void)written;
}

// Formats nothing without a trace: a run without one pays for no text.
void trace_message(const char *direction, const std::uint8_t *bytes, std::size_t count)
{
    if (trace_fd < 0) {
        return;
    }
    char event[line_size];
    std::snprintf(event, sizeof event, "%s 0x%02lx", direction, bound_address);
    trace(event, bytes, count);
}

__attribute__((constructor)) void shim_start(void)
{
    libc_open = reinterpret_cast<OpenFunction *>(dlsym(RTLD_NEXT, "open"));
    libc_read = reinterpret_cast<ReadFunction *>(dlsym(RTLD_NEXT, "read"));
    libc_write = reinterpret_cast<WriteFunction *>(dlsym(RTLD_NEXT, "write"));
    libc_close = reinterpret_cast<CloseFunction *>(dlsym(RTLD_NEXT, "close"));
    libc_ioctl = reinterpret_cast<IoctlFunction *>(dlsym(RTLD_NEXT, "ioctl"));
    std::memcpy(registers, power_on_registers, sizeof registers);
    const char *seconds = std::getenv("BENCH_SHIM_SECONDS");
    if (seconds != nullptr) {
        stop_ns = static_cast<std::int64_t>(std::strtod(seconds, nullptr) * ns_per_s);
    }
    const char *trace_path = std::getenv("BENCH_SHIM_TRACE");
    if (trace_path != nullptr) {
        // cppcheck-suppress AssignmentAddressToInteger ; the C library's open() behind the pointer returns an int
        trace_fd = libc_open(trace_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
}

int sleep_ns(std::int64_t ns)
{
    virtual_ns += ns;
    if (virtual_ns >= stop_ns && !stopped) {
        stopped = true;
        raise(SIGINT);
    }
    return 0;
}

int issue_fd(void)
{
    const int fd = memfd_create("issue", MFD_CLOEXEC);
    if (fd >= 0) {
        const ssize_t written = libc_write(fd, issue_text, sizeof issue_text - 1);
        (void)written;
        lseek(fd, 0, SEEK_SET);
    }
    return fd;
}

}  // namespace

SHIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    if (std::strcmp(path, "/dev/i2c-1") == 0) {
        // cppcheck-suppress AssignmentAddressToInteger ; the C library's open() behind the pointer returns an int
        bus_fd = libc_open("/dev/null", O_RDWR, 0);
        trace("open /dev/i2c-1", nullptr, 0);
        return bus_fd;
    }
    if (std::strcmp(path, "/etc/issue") == 0) {
        return issue_fd();
    }
    // cppcheck-suppress CastAddressToIntegerAtReturn ; the C library's open() behind the pointer returns an int
    return libc_open(path, flags, mode);
}

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (fd != bus_fd) {
        return libc_ioctl(fd, request, argument);
    }
    bound_address = reinterpret_cast<unsigned long>(argument);  // I2C_SLAVE: any address binds
    if (trace_fd < 0) {
        return 0;
    }
    char event[line_size];
    std::snprintf(event, sizeof event, "bind 0x%02lx", bound_address);
    trace(event, nullptr, 0);
    return 0;
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, std::size_t count)
{
    if (fd != bus_fd || bus_fd < 0) {
        return libc_write(fd, buf, count);
    }
    const auto *bytes = static_cast<const std::uint8_t *>(buf);
    if (count > 0) {
        pointer = bytes[0] % register_count;
    }
    for (std::size_t i = 1; i < count; ++i) {
        registers[(pointer + i - 1) % register_count] = bytes[i];
    }
    trace_message("write", bytes, count);
    return static_cast<ssize_t>(count);
}

SHIM_EXPORT ssize_t read(int fd, void *buf, std::size_t count)
{
    if (fd != bus_fd || bus_fd < 0) {
        return libc_read(fd, buf, count);
    }
    auto *bytes = static_cast<std::uint8_t *>(buf);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = registers[(pointer + i) % register_count];
    }
    trace_message("read", bytes, count);
    return static_cast<ssize_t>(count);
}

SHIM_EXPORT int close(int fd)
{
    if (fd == bus_fd) {
        bus_fd = -1;
        trace("close", nullptr, 0);
    }
    return libc_close(fd);
}

SHIM_EXPORT int usleep(useconds_t microseconds)
{
    return sleep_ns(static_cast<std::int64_t>(microseconds) * ns_per_us);
}

SHIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    sleep_ns(static_cast<std::int64_t>(seconds) * ns_per_s);
    return 0;
}

SHIM_EXPORT int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    (void)remaining;
    return sleep_ns(static_cast<std::int64_t>(request->tv_sec) * ns_per_s + request->tv_nsec);
}

// The monotonic clock is the virtual one, so that a wait to an absolute deadline (the clock chip's
// conversion wait) lasts its length in virtual time; the other clocks are the host's.
SHIM_EXPORT int clock_gettime(clockid_t clock, struct timespec *now) __THROW
{
    if (clock != CLOCK_MONOTONIC) {
        static auto *libc_clock_gettime = reinterpret_cast<int (*)(clockid_t, struct timespec *)>(dlsym(RTLD_NEXT, "clock_gettime"));
        return libc_clock_gettime(clock, now);
    }
    now->tv_sec = static_cast<time_t>(virtual_ns / ns_per_s);
    now->tv_nsec = static_cast<long>(virtual_ns % ns_per_s);
    return 0;
}

SHIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remaining)
{
    const std::int64_t requested = static_cast<std::int64_t>(request->tv_sec) * ns_per_s + request->tv_nsec;
    if ((flags & TIMER_ABSTIME) != 0 && clock == CLOCK_MONOTONIC) {
        return requested > virtual_ns ? sleep_ns(requested - virtual_ns) : 0;
    }
    return nanosleep(request, remaining);
}
