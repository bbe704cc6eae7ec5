// Lazy lookups of the C library's functions behind the preload's replacements.
#include "board/real_libc.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Each lookup goes into its own slot; a race between threads only looks the same name up twice.
template <typename Function>
Function *resolve(void **slot, const char *name)
{
    // Nothing checks that Function matches the symbol's real signature, so each alias above has to
    // agree with the C library's declaration of the name passed with it.
    return reinterpret_cast<Function *>(real_libc_lookup(slot, name));
}

using OpenFunction = int(const char *, int, ...);
using OpenatFunction = int(int, const char *, int, ...);
using ReadFunction = ssize_t(int, void *, std::size_t);
using WriteFunction = ssize_t(int, const void *, std::size_t);
using CloseFunction = int(int);
using IoctlFunction = int(int, unsigned long, ...);
using FopenFunction = FILE *(const char *, const char *);
using FcloseFunction = int(FILE *);
using NanosleepFunction = int(const struct timespec *, struct timespec *);
using ClockGettimeFunction = int(clockid_t, struct timespec *);

// Zero-initialised before any code runs, so a replacement called early in program start finds a
// null slot and does its lookup then.
void *open_slot;
void *openat_slot;
void *read_slot;
void *write_slot;
void *close_slot;
void *ioctl_slot;
void *fopen_slot;
void *fclose_slot;
void *nanosleep_slot;
void *clock_gettime_slot;

// Makes an absent function look like a failed call. It suits the wrappers whose failure value is
// -1; the two stream wrappers return their own.
int missing_function(void)
{
    errno = ENOSYS;
    return -1;
}

}  // namespace

// A null slot means not found yet. A failed lookup stores null again, so the next call with that
// slot repeats the search.
void *real_libc_lookup(void **slot, const char *name)
{
    // Pairs with the release store below, since threads may share a slot without a lock.
    void *function = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (function == nullptr) {
        // dlsym may change errno, and a wrapper whose call then succeeds should leave the
        // program's errno as it was.
        const int saved_errno = errno;
        function = dlsym(RTLD_NEXT, name);
        errno = saved_errno;
        __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    }
    return function;
}

int real_open(const char *path, int flags, mode_t mode)
{
    // The mode is passed every time, although open reads this variadic argument only when the
    // flags can create a file.
    auto *function = resolve<OpenFunction>(&open_slot, "open");
    return function == nullptr ? missing_function() : function(path, flags, mode);
}

int real_openat(int dirfd, const char *path, int flags, mode_t mode)
{
    auto *function = resolve<OpenatFunction>(&openat_slot, "openat");
    return function == nullptr ? missing_function() : function(dirfd, path, flags, mode);
}

ssize_t real_read(int fd, void *buf, std::size_t count)
{
    auto *function = resolve<ReadFunction>(&read_slot, "read");
    return function == nullptr ? missing_function() : function(fd, buf, count);
}

ssize_t real_write(int fd, const void *buf, std::size_t count)
{
    auto *function = resolve<WriteFunction>(&write_slot, "write");
    return function == nullptr ? missing_function() : function(fd, buf, count);
}

int real_close(int fd)
{
    auto *function = resolve<CloseFunction>(&close_slot, "close");
    return function == nullptr ? missing_function() : function(fd);
}

int real_ioctl(int fd, unsigned long request, void *arg)
{
    // The third argument goes on as a pointer whatever the request; a request that takes an
    // integer needs it cast by the caller.
    auto *function = resolve<IoctlFunction>(&ioctl_slot, "ioctl");
    return function == nullptr ? missing_function() : function(fd, request, arg);
}

FILE *real_fopen(const char *path, const char *mode)
{
    auto *function = resolve<FopenFunction>(&fopen_slot, "fopen");
    if (function == nullptr) {
        // missing_function() returns an integer, so the pointer result needs its own failure path.
        errno = ENOSYS;
        return nullptr;
    }
    return function(path, mode);
}

int real_fclose(FILE *stream)
{
    auto *function = resolve<FcloseFunction>(&fclose_slot, "fclose");
    if (function == nullptr) {
        errno = ENOSYS;
        // EOF is the failure value that callers of fclose test for.
        return EOF;
    }
    return function(stream);
}

// A signal can end the sleep early with -1 and EINTR. remaining may be null when the caller works
// out the rest itself, as the bus does from the board clock.
int real_nanosleep(const struct timespec *request, struct timespec *remaining)
{
    auto *function = resolve<NanosleepFunction>(&nanosleep_slot, "nanosleep");
    return function == nullptr ? missing_function() : function(request, remaining);
}

int real_clock_gettime(clockid_t clock, struct timespec *now)
{
    auto *function = resolve<ClockGettimeFunction>(&clock_gettime_slot, "clock_gettime");
    return function == nullptr ? missing_function() : function(clock, now);
}

// Keeps errno, so a report made between a failure and its return does not change the error the
// program sees. A failed or short write is dropped: there is nowhere else to report it.
void real_libc_report(const char *message)
{
    const int saved_errno = errno;
    const ssize_t written = real_write(STDERR_FILENO, message, std::strlen(message));
    (void)written;
    errno = saved_errno;
}
