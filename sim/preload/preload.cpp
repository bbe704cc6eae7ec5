// libboardsim_preload.so: the C library entry points through which a program reaches the bus, the
// issue file, sysfs GPIO and its sleeps, replaced so that the unmodified program runs on the simulated
// board. Every other descriptor and path goes to the C library untouched, errno included.
//
// Fortified builds call __open_2, __openat_2 and __read_chk; std::fstream comes through fopen, read,
// write and fclose; 32-bit programs built with 64-bit time call __ioctl_time64 and the *_time64 sleeps.
#include "board/board_clock.h"
#include "board/board_setup.h"
#include "preload/board_sleep.h"
#include "preload/fd_table.h"
#include "preload/gpio_tree.h"
#include "preload/i2c_dev.h"
#include "preload/issue_file.h"
#include "board/own_file.h"
#include "board/real_libc.h"
#include "board/trace.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The C library declares these only for fortified builds.
BOARDSIM_EXPORT int __open_2(const char *path, int flags);
BOARDSIM_EXPORT int __open64_2(const char *path, int flags);
BOARDSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags);
BOARDSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags);
BOARDSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buffer_size);
// The C library's report of a fortified call past its buffer: prints and aborts.
extern "C" [[noreturn]] void __chk_fail(void);

namespace {

constexpr const char *bus_paths[] = {"/dev/i2c-1", "/dev/i2c/1"};
// The stand-in file behind a bus descriptor: reads and writes never reach it.
constexpr const char *bus_stand_in = "/dev/null";
constexpr int flags_not_for_a_device = O_CREAT | O_TRUNC | O_EXCL | O_DIRECTORY | O_APPEND;
constexpr std::int64_t ns_per_us = 1000;
constexpr long max_nanoseconds = 999999999;
constexpr std::size_t event_size = PATH_MAX + 16;
constexpr std::size_t stdio_mode_size = 8;

bool is_bus_path(const char *path)
{
    for (const char *bus_path : bus_paths) {
        if (std::strcmp(path, bus_path) == 0) {
            return true;
        }
    }
    return false;
}

void trace_open(const char *path, int error_number)
{
    char event[event_size];
    std::snprintf(event, sizeof event, "open %s", path);
    if (error_number == 0) {
        trace_event(event);
    } else {
        trace_event_error(event, error_number);
    }
}

// Whether the bus can be opened; else traces the failed open and sets errno.
bool bus_available(const char *path)
{
    int error_number = 0;
    if (board_config()->faults.no_bus) {
        error_number = ENOENT;
    } else if (board_state() == nullptr) {
        error_number = EIO;
    }
    if (error_number != 0) {
        trace_open(path, error_number);
        errno = error_number;
        return false;
    }
    return true;
}

// Tracks fd as the bus; closes it with EMFILE when it is beyond the table.
int track_bus(const char *path, int fd)
{
    if (fd < 0) {
        trace_open(path, errno);
        return fd;
    }
    if (fd_table_add(fd, TrackedKind::bus) == nullptr) {
        real_close(fd);
        trace_open(path, EMFILE);
        errno = EMFILE;
        return -1;
    }
    trace_open(path, 0);
    return fd;
}

int open_bus(const char *path, int flags)
{
    if (!bus_available(path)) {
        return -1;
    }
    return track_bus(path, real_open(bus_stand_in, flags & ~flags_not_for_a_device, 0));
}

void track_gpio(int fd, TrackedKind kind)
{
    if (fd >= 0 && kind != TrackedKind::none) {
        TrackedFd *file = fd_table_add(fd, kind);
        if (file != nullptr) {
            gpio_tree_opened(file, fd);
        }
    }
}

// open() and its variants; at says whether dirfd applies (openat) to a path that is not simulated.
int board_open(bool at, int dirfd, const char *path, int flags, mode_t mode)
{
    board_setup();
    if (path != nullptr) {
        if (is_bus_path(path)) {
            return open_bus(path, flags);
        }
        if (issue_file_is_path(path)) {
            return issue_file_open(flags);
        }
        char mapped[PATH_MAX];
        TrackedKind kind = TrackedKind::none;
        if (gpio_tree_map_path(path, mapped, &kind)) {
            const int fd = real_open(mapped, kind == TrackedKind::none ? flags : gpio_tree_open_flags(flags), mode);
            track_gpio(fd, kind);
            return fd;
        }
    }
    return at ? real_openat(dirfd, path, flags, mode) : real_open(path, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments)
{
    // The mode is only passed (and may only be read) when a file can be created.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(arguments, int));
    }
    return 0;
}

// A stdio mode that neither creates nor truncates: sysfs attributes are opened, never made.
void attribute_mode(const char *mode, char (&mapped)[stdio_mode_size])
{
    const bool writes = std::strpbrk(mode, "wa+") != nullptr;
    std::snprintf(mapped, sizeof mapped, "%s%s", writes ? "r+" : "r", std::strchr(mode, 'e') != nullptr ? "e" : "");
}

FILE *board_fopen(const char *path, const char *mode, FILE *(*passthrough)(const char *, const char *))
{
    board_setup();
    if (path != nullptr && mode != nullptr) {
        if (is_bus_path(path)) {
            if (!bus_available(path)) {
                return nullptr;
            }
            FILE *stream = real_fopen(bus_stand_in, mode);
            if (stream == nullptr) {
                trace_open(path, errno);
                return nullptr;
            }
            if (fd_table_add(fileno(stream), TrackedKind::bus) == nullptr) {
                real_fclose(stream);
                trace_open(path, EMFILE);
                errno = EMFILE;
                return nullptr;
            }
            trace_open(path, 0);
            return stream;
        }
        if (issue_file_is_path(path)) {
            return issue_file_fopen(mode);
        }
        char mapped[PATH_MAX];
        TrackedKind kind = TrackedKind::none;
        if (gpio_tree_map_path(path, mapped, &kind)) {
            if (kind == TrackedKind::none) {
                return real_fopen(mapped, mode);
            }
            char mapped_mode[stdio_mode_size];
            attribute_mode(mode, mapped_mode);
            FILE *stream = real_fopen(mapped, mapped_mode);
            if (stream != nullptr) {
                track_gpio(fileno(stream), kind);
            }
            return stream;
        }
    }
    return passthrough(path, mode);
}

FILE *passthrough_fopen64(const char *path, const char *mode)
{
    static void *slot;
    auto *function = reinterpret_cast<FILE *(*)(const char *, const char *)>(real_libc_lookup(&slot, "fopen64"));
    return function == nullptr ? real_fopen(path, mode) : function(path, mode);
}

ssize_t fail_with(ssize_t result)
{
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

ssize_t board_read(int fd, void *buf, std::size_t count)
{
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked != nullptr && tracked->kind == TrackedKind::bus) {
        return fail_with(i2c_dev_read(tracked, buf, count));
    }
    return real_read(fd, buf, count);
}

int board_ioctl(int fd, unsigned long request, void *arg)
{
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked != nullptr && tracked->kind == TrackedKind::bus) {
        return static_cast<int>(fail_with(i2c_dev_ioctl(tracked, request, arg)));
    }
    return real_ioctl(fd, request, arg);
}

// close() of a bus descriptor; the descriptor is released whatever the result, as Linux does.
int close_bus(int fd)
{
    fd_table_remove(fd);
    const int result = real_close(fd);
    if (board_config()->faults.close_fails) {
        trace_event_error("close", EIO);
        errno = EIO;
        return -1;
    }
    trace_event("close");
    return result;
}

struct timespec timespec_of(std::int64_t ns)
{
    struct timespec t = {};
    t.tv_sec = static_cast<time_t>(ns / BOARD_NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(ns % BOARD_NS_PER_SECOND);
    return t;
}

bool valid_duration(std::int64_t seconds, long nanoseconds)
{
    return seconds >= 0 && nanoseconds >= 0 && nanoseconds <= max_nanoseconds;
}

std::int64_t ns_of(std::int64_t seconds, long nanoseconds)
{
    // Durations beyond the board clock's range are cut to it.
    constexpr std::int64_t max_seconds = INT64_MAX / BOARD_NS_PER_SECOND - 1;
    return (seconds > max_seconds ? max_seconds : seconds) * BOARD_NS_PER_SECOND + nanoseconds;
}

// A relative or absolute sleep on clock; returns 0 or an error number, as clock_nanosleep does.
int board_clock_sleep(clockid_t clock, int flags, std::int64_t seconds, long nanoseconds, std::int64_t *unslept)
{
    *unslept = 0;
    if (!valid_duration(seconds, nanoseconds)) {
        return EINVAL;
    }
    std::int64_t duration = ns_of(seconds, nanoseconds);
    if ((flags & TIMER_ABSTIME) != 0) {
        struct timespec now = {};
        if (clock_gettime(clock, &now) != 0) {
            return errno;
        }
        duration -= ns_of(now.tv_sec, now.tv_nsec);
        if (duration <= 0) {
            return 0;
        }
    }
    return board_sleep_ns(duration, unslept);
}

int passthrough_clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remaining)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>(
        real_libc_lookup(&slot, "clock_nanosleep"));
    return function == nullptr ? ENOSYS : function(clock, flags, request, remaining);
}

bool board_clock(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_REALTIME || clock == CLOCK_BOOTTIME || clock == CLOCK_TAI;
}

__attribute__((constructor)) void preload_start(void)
{
    board_setup();
}

// The sleeps of the exiting thread reach the shared clock, and the board's own descriptors go before
// the program's exit is counted (valgrind --track-fds).
__attribute__((destructor)) void preload_end(void)
{
    board_clock_share();
    own_file_close_all();
}

}  // namespace

BOARDSIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return board_open(false, AT_FDCWD, path, flags, mode);
}

BOARDSIM_EXPORT int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return board_open(false, AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

BOARDSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return board_open(true, dirfd, path, flags, mode);
}

BOARDSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return board_open(true, dirfd, path, flags | O_LARGEFILE, mode);
}

// The fortified entries are called only without a mode: with O_CREAT they abort in the C library.
BOARDSIM_EXPORT int __open_2(const char *path, int flags)
{
    return board_open(false, AT_FDCWD, path, flags, 0);
}

BOARDSIM_EXPORT int __open64_2(const char *path, int flags)
{
    return board_open(false, AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

BOARDSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return board_open(true, dirfd, path, flags, 0);
}

BOARDSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return board_open(true, dirfd, path, flags | O_LARGEFILE, 0);
}

BOARDSIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    return board_fopen(path, mode, real_fopen);
}

BOARDSIM_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    return board_fopen(path, mode, passthrough_fopen64);
}

BOARDSIM_EXPORT int fclose(FILE *stream)
{
    const int fd = stream == nullptr ? -1 : fileno(stream);
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr) {
        return real_fclose(stream);
    }
    if (tracked->kind == TrackedKind::bus) {
        fd_table_remove(fd);
        const int result = real_fclose(stream);
        if (board_config()->faults.close_fails) {
            trace_event_error("close", EIO);
            errno = EIO;
            return EOF;
        }
        trace_event("close");
        return result;
    }
    // What stdio buffered reaches the simulated sysfs file only now.
    int status = fflush(stream) == 0 ? gpio_tree_settle_buffered(tracked, fd) : -errno;
    fd_table_remove(fd);
    const int result = real_fclose(stream);
    if (status != 0) {
        errno = -status;
        return EOF;
    }
    return result;
}

BOARDSIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    return board_read(fd, buf, count);
}

BOARDSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buffer_size)
{
    if (count > buffer_size) {
        __chk_fail();  // as the C library's own __read_chk: a read past its buffer ends the program
    }
    return board_read(fd, buf, count);
}

BOARDSIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr) {
        return real_write(fd, buf, count);
    }
    if (tracked->kind == TrackedKind::bus) {
        return fail_with(i2c_dev_write(tracked, buf, count));
    }
    return fail_with(gpio_tree_write(tracked, fd, buf, count));
}

BOARDSIM_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    return board_ioctl(fd, request, arg);
}

BOARDSIM_EXPORT int close(int fd)
{
    own_file_make_room(fd);
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr) {
        return real_close(fd);
    }
    if (tracked->kind == TrackedKind::bus) {
        return close_bus(fd);
    }
    fd_table_remove(fd);
    return real_close(fd);
}

// A program may make any number a copy of another descriptor; the board's own descriptors step aside.
BOARDSIM_EXPORT int dup2(int old_fd, int new_fd) __THROW
{
    own_file_make_room(new_fd);
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, int)>(real_libc_lookup(&slot, "dup2"));
    return function == nullptr ? -1 : function(old_fd, new_fd);
}

BOARDSIM_EXPORT int dup3(int old_fd, int new_fd, int flags) __THROW
{
    own_file_make_room(new_fd);
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, int, int)>(real_libc_lookup(&slot, "dup3"));
    return function == nullptr ? -1 : function(old_fd, new_fd, flags);
}

BOARDSIM_EXPORT int usleep(useconds_t microseconds)
{
    if (!board_sleep_intercepts()) {
        static void *slot;
        auto *function = reinterpret_cast<int (*)(useconds_t)>(real_libc_lookup(&slot, "usleep"));
        return function == nullptr ? -1 : function(microseconds);
    }
    std::int64_t unslept = 0;
    const int status = board_sleep_ns(static_cast<std::int64_t>(microseconds) * ns_per_us, &unslept);
    if (status != 0) {
        errno = status;
        return -1;
    }
    return 0;
}

BOARDSIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    if (!board_sleep_intercepts()) {
        static void *slot;
        auto *function = reinterpret_cast<unsigned int (*)(unsigned int)>(real_libc_lookup(&slot, "sleep"));
        return function == nullptr ? seconds : function(seconds);
    }
    std::int64_t unslept = 0;
    if (board_sleep_ns(static_cast<std::int64_t>(seconds) * BOARD_NS_PER_SECOND, &unslept) == 0) {
        return 0;
    }
    // As the C library rounds what is left to whole seconds.
    constexpr std::int64_t half_second = BOARD_NS_PER_SECOND / 2;
    return static_cast<unsigned int>((unslept + half_second) / BOARD_NS_PER_SECOND);
}

BOARDSIM_EXPORT int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    if (!board_sleep_intercepts()) {
        return real_nanosleep(request, remaining);
    }
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::int64_t unslept = 0;
    const int status = board_clock_sleep(CLOCK_MONOTONIC, 0, request->tv_sec, request->tv_nsec, &unslept);
    if (status != 0) {
        if (status == EINTR && remaining != nullptr) {
            *remaining = timespec_of(unslept);
        }
        errno = status;
        return -1;
    }
    return 0;
}

BOARDSIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                                    struct timespec *remaining)
{
    if (!board_sleep_intercepts() || !board_clock(clock) || request == nullptr) {
        return passthrough_clock_nanosleep(clock, flags, request, remaining);
    }
    std::int64_t unslept = 0;
    const int status = board_clock_sleep(clock, flags, request->tv_sec, request->tv_nsec, &unslept);
    if (status == EINTR && remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        *remaining = timespec_of(unslept);
    }
    return status;
}

#if defined(__GLIBC__) && __WORDSIZE == 32 && __GLIBC_PREREQ(2, 34)
// 32-bit glibc with 64-bit time: programs built with _TIME_BITS=64 call these instead.
namespace {

struct Timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;  // little-endian layout of glibc's struct __timespec64
    std::int32_t padding;
};

}  // namespace

BOARDSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...);
BOARDSIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *request, Timespec64 *remaining);
BOARDSIM_EXPORT int __nanosleep64(const Timespec64 *request, Timespec64 *remaining);

BOARDSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked != nullptr && tracked->kind == TrackedKind::bus) {
        return static_cast<int>(fail_with(i2c_dev_ioctl(tracked, request, arg)));
    }
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, unsigned long, ...)>(real_libc_lookup(&slot, "__ioctl_time64"));
    return function == nullptr ? real_ioctl(fd, request, arg) : function(fd, request, arg);
}

BOARDSIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *request, Timespec64 *remaining)
{
    if (!board_sleep_intercepts() || !board_clock(clock) || request == nullptr) {
        static void *slot;
        auto *function = reinterpret_cast<int (*)(clockid_t, int, const Timespec64 *, Timespec64 *)>(
            real_libc_lookup(&slot, "__clock_nanosleep_time64"));
        return function == nullptr ? ENOSYS : function(clock, flags, request, remaining);
    }
    std::int64_t unslept = 0;
    const int status = board_clock_sleep(clock, flags, request->tv_sec, request->tv_nsec, &unslept);
    if (status == EINTR && remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        remaining->tv_sec = unslept / BOARD_NS_PER_SECOND;
        remaining->tv_nsec = static_cast<std::int32_t>(unslept % BOARD_NS_PER_SECOND);
    }
    return status;
}

BOARDSIM_EXPORT int __nanosleep64(const Timespec64 *request, Timespec64 *remaining)
{
    const int status = __clock_nanosleep_time64(CLOCK_MONOTONIC, 0, request, remaining);
    if (status != 0) {
        errno = status;
        return -1;
    }
    return 0;
}
#endif
