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
#include "preload/signal_actions.h"
#include "board/own_file.h"
#include "board/real_libc.h"
#include "board/signal_hold.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The C library's other names for its signal calls, not all declared by its headers.
BOARDSIM_EXPORT int __sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action);
BOARDSIM_EXPORT sighandler_t bsd_signal(int signal_number, sighandler_t handler) __THROW;
// The C library declares these only for fortified builds.
BOARDSIM_EXPORT int __open_2(const char *path, int flags);
BOARDSIM_EXPORT int __open64_2(const char *path, int flags);
BOARDSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags);
BOARDSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags);
BOARDSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buffer_size);
// The C library's report of a fortified call past its buffer: prints and aborts.
extern "C" [[noreturn]] void __chk_fail(void);

namespace {

constexpr std::int64_t ns_per_us = 1000;
constexpr std::size_t stdio_mode_size = 8;

// The edge of the error rule: the board's own functions return -errno, the C library -1 and errno.
ssize_t fail_with(ssize_t result)
{
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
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
        if (i2c_dev_is_path(path)) {
            SignalHold hold;
            const int result = i2c_dev_open(path, flags);
            hold.release();
            return static_cast<int>(fail_with(result));
        }
        if (issue_file_is_path(path)) {
            return static_cast<int>(fail_with(issue_file_open(flags)));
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
        if (i2c_dev_is_path(path)) {
            SignalHold hold;
            FILE *stream = nullptr;
            const int status = i2c_dev_fopen(path, mode, &stream);
            hold.release();
            fail_with(status);
            return stream;
        }
        if (issue_file_is_path(path)) {
            FILE *stream = nullptr;
            fail_with(issue_file_fopen(mode, &stream));
            return stream;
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

bool is_bus(int fd)
{
    const TrackedFd *tracked = fd_table_find(fd);
    return tracked != nullptr && tracked->kind == TrackedKind::bus;
}

// Runs call on the bus descriptor fd as a kernel call runs: a signal that comes meanwhile is delivered
// after it, before errno is set. The descriptor is looked up inside the hold, so a handler that
// closed it just before is seen. Returns false (running nothing) when fd is not a bus descriptor.
template <typename Call>
bool on_bus(int fd, ssize_t *result, Call call)
{
    SignalHold hold;
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr || tracked->kind != TrackedKind::bus) {
        return false;
    }
    const ssize_t status = call(tracked);
    hold.release();
    *result = fail_with(status);
    return true;
}

ssize_t board_read(int fd, void *buf, std::size_t count)
{
    ssize_t result = 0;
    if (on_bus(fd, &result, [&](TrackedFd *bus) { return i2c_dev_read(bus, buf, count); })) {
        return result;
    }
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked != nullptr && tracked->kind == TrackedKind::issue) {
        return fail_with(issue_file_read(fd, buf, count));
    }
    return real_read(fd, buf, count);
}

int bus_ioctl(int fd, unsigned long request, void *arg, bool *handled)
{
    ssize_t result = 0;
    *handled = on_bus(fd, &result, [&](TrackedFd *bus) { return static_cast<ssize_t>(i2c_dev_ioctl(bus, request, arg)); });
    return static_cast<int>(result);
}

int board_ioctl(int fd, unsigned long request, void *arg)
{
    // The kernel answers these for every descriptor before any driver sees them; on the stand-in they
    // do the same, and FIOCLEX and FIONCLEX decide what exec hands on, as F_SETFD does.
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC) {
        const int result = real_ioctl(fd, request, arg);
        if (result == 0 && (request == FIOCLEX || request == FIONCLEX) && is_bus(fd)) {
            SignalHold hold;
            i2c_dev_set_close_on_exec(fd, request == FIOCLEX);
        }
        return result;
    }
    bool handled = false;
    const int result = bus_ioctl(fd, request, arg, &handled);
    return handled ? result : real_ioctl(fd, request, arg);
}

int passthrough_clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remaining)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>(
        real_libc_lookup(&slot, "clock_nanosleep"));
    return function == nullptr ? ENOSYS : function(clock, flags, request, remaining);
}

// The C library's own fcntl family: fcntl, and fcntl64 where this C library has it.
int passthrough_fcntl(void **slot, const char *name, int fd, int command, void *arg)
{
    static void *plain_slot;
    auto *function = reinterpret_cast<int (*)(int, int, ...)>(real_libc_lookup(slot, name));
    if (function == nullptr) {
        function = reinterpret_cast<int (*)(int, int, ...)>(real_libc_lookup(&plain_slot, "fcntl"));
    }
    if (function == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return function(fd, command, arg);
}

bool is_tracked(int fd)
{
    return fd_table_find(fd) != nullptr;
}

// A descriptor copy made by call (dup, dup2, dup3, F_DUPFD): when old_fd is a bus descriptor the copy
// is the same open i2c-dev file; a tracked descriptor that the copy replaced is forgotten.
template <typename Call>
int duplicate(int old_fd, int target_fd, bool close_on_exec, Call call)
{
    if (!is_tracked(old_fd) && !is_tracked(target_fd)) {
        return call();
    }
    SignalHold hold;
    const int fd = call();
    if (fd < 0 || fd == old_fd) {
        return fd;
    }
    i2c_dev_forget(fd);
    const int status = i2c_dev_duplicated(old_fd, fd, close_on_exec);
    if (status != 0) {
        real_close(fd);
        hold.release();
        return static_cast<int>(fail_with(status));
    }
    return fd;
}

int board_fcntl(void **slot, const char *name, int fd, int command, void *arg)
{
    const auto value = reinterpret_cast<long>(arg);
    switch (command) {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
        return duplicate(fd, -1, command == F_DUPFD_CLOEXEC,
                         [&] { return passthrough_fcntl(slot, name, fd, command, arg); });
    case F_SETFD: {
        const int result = passthrough_fcntl(slot, name, fd, command, arg);
        if (result == 0 && is_bus(fd)) {
            SignalHold hold;
            i2c_dev_set_close_on_exec(fd, (value & FD_CLOEXEC) != 0);
        }
        return result;
    }
    default:
        return passthrough_fcntl(slot, name, fd, command, arg);
    }
}

int passthrough_dup3(int old_fd, int new_fd, int flags)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, int, int)>(real_libc_lookup(&slot, "dup3"));
    if (function == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return function(old_fd, new_fd, flags);
}

int passthrough_dup2(int old_fd, int new_fd)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, int)>(real_libc_lookup(&slot, "dup2"));
    if (function == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return function(old_fd, new_fd);
}

// A signal() style result: the handler before, or SIG_ERR and errno.
sighandler_t handler_or_error(int status, sighandler_t old)
{
    if (status != 0) {
        errno = -status;
        return SIG_ERR;
    }
    return old;
}

sighandler_t board_bsd_signal(int signal_number, sighandler_t handler)
{
    sighandler_t old = SIG_DFL;
    const int status = signal_actions_bsd(signal_number, handler, &old);
    return handler_or_error(status, old);
}

sighandler_t board_sysv_signal(int signal_number, sighandler_t handler)
{
    sighandler_t old = SIG_DFL;
    const int status = signal_actions_sysv(signal_number, handler, &old);
    return handler_or_error(status, old);
}

__attribute__((constructor)) void preload_start(void)
{
    board_setup();
    i2c_dev_inherit();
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
    ssize_t closed = 0;
    if (on_bus(fd, &closed, [&](TrackedFd *) { return static_cast<ssize_t>(i2c_dev_fclose(stream)); })) {
        return closed == 0 ? 0 : EOF;
    }
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr) {
        return real_fclose(stream);
    }
    if (tracked->kind == TrackedKind::issue) {
        fd_table_remove(fd);
        return real_fclose(stream);
    }
    // What stdio buffered reaches the simulated sysfs file only now, held as a kernel call is.
    SignalHold hold;
    int status = fflush(stream) == 0 ? gpio_tree_settle_buffered(tracked, fd) : -errno;
    fd_table_remove(fd);
    if (real_fclose(stream) != 0 && status == 0) {
        status = -errno;
    }
    hold.release();
    return fail_with(status) == 0 ? 0 : EOF;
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
    ssize_t result = 0;
    if (on_bus(fd, &result, [&](TrackedFd *bus) { return i2c_dev_write(bus, buf, count); })) {
        return result;
    }
    // A simulated sysfs file: held as a kernel call is.
    SignalHold hold;
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked == nullptr || tracked->kind == TrackedKind::issue) {
        hold.release();
        return real_write(fd, buf, count);
    }
    const ssize_t status = gpio_tree_write(tracked, fd, buf, count);
    hold.release();
    return fail_with(status);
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
    // A program may close any number: the board's own descriptors step aside first.
    own_file_make_room(fd);
    ssize_t result = 0;
    if (on_bus(fd, &result, [&](TrackedFd *) { return static_cast<ssize_t>(i2c_dev_close(fd)); })) {
        return static_cast<int>(result);
    }
    if (fd_table_find(fd) != nullptr) {
        fd_table_remove(fd);
    }
    return real_close(fd);
}

namespace {

// The kernel's close_range() on the numbers from first to last, around the board's own descriptors,
// which stay open where the program cannot see them; 0 or -errno.
int close_range_around_own(unsigned first, unsigned last, int flags)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(unsigned, unsigned, int)>(real_libc_lookup(&slot, "close_range"));
    if (function == nullptr) {
        return -ENOSYS;
    }
    int own[OWN_FILE_MOST];
    const int count = own_file_kept(own, OWN_FILE_MOST);
    unsigned from = first;
    for (int i = 0; i < count; ++i) {
        const auto kept = static_cast<unsigned>(own[i]);
        if (kept < from || kept > last) {
            continue;
        }
        if (kept > from && function(from, kept - 1, flags) != 0) {
            return -errno;
        }
        from = kept + 1;
    }
    return from > last || function(from, last, flags) == 0 ? 0 : -errno;
}

// Closes (or, with CLOSE_RANGE_CLOEXEC, marks close-on-exec) a range of descriptors at once: the bus
// and the other simulated files in it as close() closes them one by one, the rest in the kernel.
int board_close_range(unsigned first, unsigned last, int flags)
{
    if (first > last) {
        return -EINVAL;
    }
    const unsigned tracked_last = last < FD_TABLE_SIZE - 1U ? last : FD_TABLE_SIZE - 1U;
    for (unsigned fd = first; fd <= tracked_last; ++fd) {
        if (fd_table_find(static_cast<int>(fd)) == nullptr) {
            continue;
        }
        if ((flags & CLOSE_RANGE_CLOEXEC) != 0) {
            i2c_dev_set_close_on_exec(static_cast<int>(fd), true);
        } else {
            close(static_cast<int>(fd));
        }
    }
    return close_range_around_own(first, last, flags);
}

}  // namespace

BOARDSIM_EXPORT int close_range(unsigned first, unsigned last, int flags) __THROW
{
    return static_cast<int>(fail_with(board_close_range(first, last, flags)));
}

// The C library's closefrom() reaches the kernel through its own internal close_range, which no preload
// sees, so it is replaced too.
BOARDSIM_EXPORT void closefrom(int lowest) __THROW
{
    const int saved_errno = errno;
    if (lowest >= 0 && board_close_range(static_cast<unsigned>(lowest), ~0U, 0) == -ENOSYS) {
        // A kernel without close_range: one descriptor at a time, up to the limit, as the C library
        // would do, but around the board's own.
        int own[OWN_FILE_MOST];
        const int count = own_file_kept(own, OWN_FILE_MOST);
        for (long fd = lowest; fd < sysconf(_SC_OPEN_MAX); ++fd) {
            if (std::find(own, own + count, fd) == own + count) {
                close(static_cast<int>(fd));
            }
        }
    }
    errno = saved_errno;
}

BOARDSIM_EXPORT int dup(int fd)
{
    return duplicate(fd, -1, false, [&] {
        static void *slot;
        auto *function = reinterpret_cast<int (*)(int)>(real_libc_lookup(&slot, "dup"));
        if (function == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return function(fd);
    });
}

BOARDSIM_EXPORT int dup2(int old_fd, int new_fd)
{
    own_file_make_room(new_fd);
    return duplicate(old_fd, new_fd, false, [&] { return passthrough_dup2(old_fd, new_fd); });
}

BOARDSIM_EXPORT int dup3(int old_fd, int new_fd, int flags)
{
    own_file_make_room(new_fd);
    return duplicate(old_fd, new_fd, (flags & O_CLOEXEC) != 0, [&] { return passthrough_dup3(old_fd, new_fd, flags); });
}

BOARDSIM_EXPORT int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(&slot, "fcntl", fd, command, arg);
}

BOARDSIM_EXPORT int fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(&slot, "fcntl64", fd, command, arg);
}

// The C library's signal() and its relatives each call its internal sigaction, which no preload
// reaches: every one of them is replaced here.
BOARDSIM_EXPORT int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action) __THROW
{
    return static_cast<int>(fail_with(signal_actions_change(signal_number, action, old_action)));
}

BOARDSIM_EXPORT int __sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action)
{
    return static_cast<int>(fail_with(signal_actions_change(signal_number, action, old_action)));
}

BOARDSIM_EXPORT sighandler_t signal(int signal_number, sighandler_t handler) __THROW
{
    return board_bsd_signal(signal_number, handler);
}

BOARDSIM_EXPORT sighandler_t bsd_signal(int signal_number, sighandler_t handler) __THROW
{
    return board_bsd_signal(signal_number, handler);
}

BOARDSIM_EXPORT sighandler_t ssignal(int signal_number, sighandler_t handler) __THROW
{
    return board_bsd_signal(signal_number, handler);
}

BOARDSIM_EXPORT sighandler_t sysv_signal(int signal_number, sighandler_t handler) __THROW
{
    return board_sysv_signal(signal_number, handler);
}

BOARDSIM_EXPORT sighandler_t __sysv_signal(int signal_number, sighandler_t handler) __THROW
{
    return board_sysv_signal(signal_number, handler);
}

BOARDSIM_EXPORT sighandler_t sigset(int signal_number, sighandler_t disposition) __THROW
{
    sighandler_t old = SIG_DFL;
    const int status = signal_actions_sigset(signal_number, disposition, &old);
    return handler_or_error(status, old);
}

BOARDSIM_EXPORT int siginterrupt(int signal_number, int interrupt) __THROW
{
    return static_cast<int>(fail_with(signal_actions_interrupt(signal_number, interrupt != 0)));
}

BOARDSIM_EXPORT int usleep(useconds_t microseconds)
{
    if (!board_sleep_intercepts()) {
        static void *slot;
        auto *function = reinterpret_cast<int (*)(useconds_t)>(real_libc_lookup(&slot, "usleep"));
        return function == nullptr ? -1 : function(microseconds);
    }
    std::int64_t unslept = 0;
    return static_cast<int>(fail_with(board_sleep_ns(static_cast<std::int64_t>(microseconds) * ns_per_us, &unslept)));
}

BOARDSIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    if (!board_sleep_intercepts()) {
        static void *slot;
        auto *function = reinterpret_cast<unsigned int (*)(unsigned int)>(real_libc_lookup(&slot, "sleep"));
        return function == nullptr ? seconds : function(seconds);
    }
    return board_sleep_seconds(seconds);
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
    const int status = board_sleep_on_clock(CLOCK_MONOTONIC, 0, request->tv_sec, request->tv_nsec, &unslept);
    if (status == -EINTR && remaining != nullptr) {
        *remaining = board_sleep_timespec(unslept);
    }
    return static_cast<int>(fail_with(status));
}

BOARDSIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                                    struct timespec *remaining)
{
    if (!board_sleep_intercepts() || !board_sleep_on_board_clock(clock) || request == nullptr) {
        return passthrough_clock_nanosleep(clock, flags, request, remaining);
    }
    std::int64_t unslept = 0;
    const int status = board_sleep_on_clock(clock, flags, request->tv_sec, request->tv_nsec, &unslept);
    if (status == -EINTR && remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        *remaining = board_sleep_timespec(unslept);
    }
    return -status;  // clock_nanosleep returns the error number itself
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
BOARDSIM_EXPORT int __fcntl_time64(int fd, int command, ...);
BOARDSIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *request, Timespec64 *remaining);
BOARDSIM_EXPORT int __nanosleep64(const Timespec64 *request, Timespec64 *remaining);

BOARDSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    bool handled = false;
    const int result = bus_ioctl(fd, request, arg, &handled);
    if (handled) {
        return result;
    }
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, unsigned long, ...)>(real_libc_lookup(&slot, "__ioctl_time64"));
    return function == nullptr ? real_ioctl(fd, request, arg) : function(fd, request, arg);
}

BOARDSIM_EXPORT int __fcntl_time64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(&slot, "__fcntl_time64", fd, command, arg);
}

BOARDSIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *request, Timespec64 *remaining)
{
    if (!board_sleep_intercepts() || !board_sleep_on_board_clock(clock) || request == nullptr) {
        static void *slot;
        auto *function = reinterpret_cast<int (*)(clockid_t, int, const Timespec64 *, Timespec64 *)>(
            real_libc_lookup(&slot, "__clock_nanosleep_time64"));
        return function == nullptr ? ENOSYS : function(clock, flags, request, remaining);
    }
    std::int64_t unslept = 0;
    const int status = board_sleep_on_clock(clock, flags, request->tv_sec, request->tv_nsec, &unslept);
    if (status == -EINTR && remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        remaining->tv_sec = unslept / BOARD_NS_PER_SECOND;
        remaining->tv_nsec = static_cast<std::int32_t>(unslept % BOARD_NS_PER_SECOND);
    }
    return -status;  // the error number itself, as clock_nanosleep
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
