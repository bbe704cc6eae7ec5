// libboardsim_preload.so: the C library entry points through which a program reaches the bus, the
// issue file, sysfs GPIO and its sleeps, replaced so that the unmodified program runs on the simulated
// board. Every other descriptor and path goes to the C library untouched, errno included. The board
// keeps no table of descriptors: each call asks the descriptor itself what it is (preload/bus_file.h),
// so the kernel's dup, fork, exec and close need nothing from the board.
//
// Fortified builds call __open_2, __openat_2 and __read_chk; std::fstream comes through fopen, read,
// write and fclose; 32-bit programs built with 64-bit time call __ioctl_time64 and the *_time64 sleeps.
#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/real_libc.h"
#include "preload/board_sleep.h"
#include "preload/board_open.h"
#include "preload/bus_call.h"
#include "preload/bus_file.h"
#include "preload/bus_path.h"
#include "preload/gpio_tree.h"
#include "preload/i2c_dev.h"
#include "preload/i2c_dev_file.h"
#include "preload/i2c_sysfs.h"
#include "preload/issue_file.h"
#include "preload/signal_hold.h"
#include "preload/time64.h"
#include "board/board_sigint.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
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

// The board's set-up, with the signals held so that no handler finds the board half set up.
void set_up(void)
{
    if (!__atomic_load_n(&board_setup_result.finished, __ATOMIC_ACQUIRE)) {
        SignalHold hold;
        board_setup();
    }
}

// The bus device for a path that resolves to it: a new client, or the kernel's refusal of the path.
int open_bus(const char *path, BusPath bus, int flags)
{
    SignalHold hold;
    const int result = i2c_dev_open(path, bus == BusPath::not_directory ? flags | O_DIRECTORY : flags);
    hold.release();
    return static_cast<int>(fail_with(result));
}

// A path that the board serves from a file of its own (the GPIO tree, the I2C sysfs entries): opened
// there; false for any other path.
bool open_mapped(const char *path, int flags, mode_t mode, int *fd)
{
    char mapped[PATH_MAX];
    GpioFile kind = GpioFile::none;
    if (gpio_tree_map_path(path, mapped, &kind)) {
        if (gpio_tree_refuses_writer(mapped, flags)) {
            *fd = static_cast<int>(fail_with(-EACCES));
        } else {
            *fd = real_open(mapped, kind == GpioFile::none ? flags : gpio_tree_open_flags(flags), mode);
        }
        return true;
    }
    if (i2c_sysfs_map_path(path, mapped)) {
        *fd = real_open(mapped, flags, mode);
        return true;
    }
    return false;
}

// The open of a path that is the board's (the bus device, the issue file, the simulated trees), as
// open() answers it; false for a path of the host's.
bool open_on_board(int dirfd, const char *path, int flags, mode_t mode, int *fd)
{
    const BusPath bus = bus_path_resolve(dirfd, path, (flags & O_NOFOLLOW) == 0);
    if (bus != BusPath::elsewhere) {
        *fd = open_bus(path, bus, flags);
        return true;
    }
    if (issue_file_is_path(path)) {
        *fd = static_cast<int>(fail_with(issue_file_open(flags)));
        return true;
    }
    return open_mapped(path, flags, mode, fd);
}

}  // namespace

int board_open(bool at, int dirfd, const char *path, int flags, mode_t mode)
{
    set_up();
    int fd = -1;
    if (path != nullptr && open_on_board(at ? dirfd : AT_FDCWD, path, flags, mode, &fd)) {
        return fd;
    }
    return at ? real_openat(dirfd, path, flags, mode) : real_open(path, flags, mode);
}

namespace {

mode_t mode_argument(int flags, va_list arguments)
{
    // The mode is only passed (and may only be read) when a file can be created.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(arguments, int));
    }
    return 0;
}

// The letters of a stdio mode that let the stream write.
constexpr char stdio_writing_letters[] = "wa+";

bool stdio_mode_writes(const char *mode)
{
    return std::strpbrk(mode, stdio_writing_letters) != nullptr;
}

// A stdio mode that neither creates nor truncates: sysfs attributes are opened, never made.
void attribute_mode(const char *mode, char (&mapped)[stdio_mode_size])
{
    std::snprintf(mapped, sizeof mapped, "%s%s", stdio_mode_writes(mode) ? "r+" : "r", std::strchr(mode, 'e') != nullptr ? "e" : "");
}

// fopen of a path that is the bus device, as open() answers it; false for any other path.
bool fopen_bus(const char *path, const char *mode, FILE **stream)
{
    const BusPath bus = bus_path_resolve(AT_FDCWD, path, true);
    if (bus == BusPath::not_directory) {
        open_bus(path, bus, O_RDONLY);  // the walk's ENOTDIR, as an open of the path gets it
        *stream = nullptr;
        return true;
    }
    if (bus != BusPath::device) {
        return false;
    }
    SignalHold hold;
    *stream = nullptr;
    const int status = i2c_dev_fopen(path, mode, stream);
    hold.release();
    fail_with(status);
    return true;
}

// fopen of a file of the GPIO tree at mapped; its attributes are opened with attribute_mode.
FILE *fopen_gpio(const char *mapped, const char *mode, GpioFile kind)
{
    if (gpio_tree_refuses_writer(mapped, stdio_mode_writes(mode) ? O_RDWR : O_RDONLY)) {
        fail_with(-EACCES);
        return nullptr;
    }
    if (kind == GpioFile::none) {
        return real_fopen(mapped, mode);
    }
    char mapped_mode[stdio_mode_size];
    attribute_mode(mode, mapped_mode);
    return real_fopen(mapped, mapped_mode);
}

// fopen of a path that the board serves from a file of its own (see open_mapped); false for any other.
bool fopen_mapped(const char *path, const char *mode, FILE **stream)
{
    char mapped[PATH_MAX];
    GpioFile kind = GpioFile::none;
    if (gpio_tree_map_path(path, mapped, &kind)) {
        *stream = fopen_gpio(mapped, mode, kind);
        return true;
    }
    if (i2c_sysfs_map_path(path, mapped)) {
        *stream = real_fopen(mapped, mode);
        return true;
    }
    return false;
}

// fopen of a path that is the board's (the bus device, the issue file, the simulated trees); false for
// a path of the host's.
bool fopen_on_board(const char *path, const char *mode, FILE **stream)
{
    if (fopen_bus(path, mode, stream)) {
        return true;
    }
    if (issue_file_is_path(path)) {
        *stream = nullptr;
        fail_with(issue_file_fopen(mode, stream));
        return true;
    }
    return fopen_mapped(path, mode, stream);
}

FILE *board_fopen(const char *path, const char *mode, FILE *(*passthrough)(const char *, const char *))
{
    set_up();
    FILE *stream = nullptr;
    if (path != nullptr && mode != nullptr && fopen_on_board(path, mode, &stream)) {
        return stream;
    }
    return passthrough(path, mode);
}

FILE *passthrough_fopen64(const char *path, const char *mode)
{
    static void *slot;
    auto *function = reinterpret_cast<FILE *(*)(const char *, const char *)>(real_libc_lookup(&slot, "fopen64"));
    return function == nullptr ? real_fopen(path, mode) : function(path, mode);
}

ssize_t board_read(int fd, void *buf, std::size_t count)
{
    ssize_t result = 0;
    if (bus_call(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_read(fd, bus, buf, count); })) {
        return result;
    }
    if (board_sigint_at_issue_pending() && issue_file_is(fd)) {
        return fail_with(issue_file_read(fd, buf, count));
    }
    return real_read(fd, buf, count);
}

// An ioctl on a bus descriptor; false for any other descriptor. The kernel answers FIOCLEX, FIONCLEX,
// FIONBIO and FIOASYNC for every descriptor before any driver sees them, so they go to it as they are.
bool bus_ioctl(int fd, unsigned long request, void *arg, int *result)
{
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC) {
        return false;
    }
    ssize_t status = 0;
    const bool bus = bus_call(fd, &status, [&](const BusClient *client) {
        BusClient changed = *client;
        return static_cast<ssize_t>(i2c_dev_ioctl(fd, &changed, request, arg));
    });
    *result = static_cast<int>(status);
    return bus;
}

int passthrough_clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remaining)
{
    static void *slot;
    auto *function = reinterpret_cast<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>(
        real_libc_lookup(&slot, "clock_nanosleep"));
    return function == nullptr ? ENOSYS : function(clock, flags, request, remaining);
}

// Closes fd, the bus or a plain descriptor, with close_call (close or fclose); fd is asked first.
template <typename Close>
int board_close(int fd, Close close_call)
{
    if (!bus_file_maybe(fd)) {
        return close_call();
    }
    SignalHold hold;
    BusClient client = {};
    if (!bus_file_load(fd, &client)) {
        hold.release();
        return close_call();
    }
    const int status = i2c_dev_closed(client, close_call());
    hold.release();
    return static_cast<int>(fail_with(status));
}

// fclose of a stream on a simulated sysfs file: what stdio buffered reaches the file only now, held
// as a kernel call is.
int close_gpio_stream(FILE *stream, int fd, GpioFile kind)
{
    SignalHold hold;
    char content_before[GPIO_TREE_CONTENT_SIZE] = {};
    int status = gpio_tree_content(fd, content_before);
    if (status == 0) {
        status = fflush(stream) == 0 ? gpio_tree_settle_buffered(kind, fd, content_before) : -errno;
    }
    if (real_fclose(stream) != 0 && status == 0) {
        status = -errno;
    }
    hold.release();
    return fail_with(status) == 0 ? 0 : EOF;
}

__attribute__((constructor)) void preload_start(void)
{
    set_up();
    pthread_atfork(nullptr, nullptr, board_clock_forked);
}

// The sleeps of the exiting thread reach the shared clock, and what the process printed into the GPIO
// tree's control files past write() reaches the tree.
__attribute__((destructor)) void preload_end(void)
{
    board_sleep_share_clock();
    gpio_tree_settle_controls();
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
    const GpioFile kind = fd < 0 ? GpioFile::none : gpio_tree_kind(fd);
    if (kind != GpioFile::none) {
        return close_gpio_stream(stream, fd, kind);
    }
    return board_close(fd, [&] { return real_fclose(stream); }) == 0 ? 0 : EOF;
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
    if (bus_call(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_write(fd, bus, buf, count); })) {
        return result;
    }
    const GpioFile kind = gpio_tree_kind(fd);
    if (kind == GpioFile::none) {
        return real_write(fd, buf, count);
    }
    // A simulated sysfs file: held as a kernel call is.
    SignalHold hold;
    const ssize_t status = gpio_tree_write(kind, fd, buf, count);
    hold.release();
    return fail_with(status);
}

BOARDSIM_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    int result = 0;
    return bus_ioctl(fd, request, arg, &result) ? result : real_ioctl(fd, request, arg);
}

BOARDSIM_EXPORT int close(int fd)
{
    return board_close(fd, [&] { return real_close(fd); });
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

#ifdef BOARDSIM_TIME64_ENTRIES
// 32-bit glibc with 64-bit time: programs built with _TIME_BITS=64 call these instead.
BOARDSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...);
BOARDSIM_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *request, Timespec64 *remaining);
BOARDSIM_EXPORT int __nanosleep64(const Timespec64 *request, Timespec64 *remaining);

BOARDSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    int result = 0;
    if (bus_ioctl(fd, request, arg, &result)) {
        return result;
    }
    static void *slot;
    auto *function = reinterpret_cast<int (*)(int, unsigned long, ...)>(real_libc_lookup(&slot, "__ioctl_time64"));
    return function == nullptr ? real_ioctl(fd, request, arg) : function(fd, request, arg);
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
