// The C library's I/O entries beyond read() and write(), replaced so that a descriptor of the bus
// answers each of them as a descriptor of i2c-dev does (preload/i2c_dev_file.h): the positioned and
// vector forms are one message per call or per segment, and the calls that the driver has no handler
// for fail as the kernel fails them. Any other descriptor goes to the C library untouched, errno
// included. The 64-bit-offset forms are separate entries of a 32-bit C library (aliases of the plain
// ones on a 64-bit one), so each is replaced.
#include "board/real_libc.h"
#include "preload/bus_call.h"
#include "preload/bus_file.h"
#include "preload/gpio_tree.h"
#include "preload/i2c_dev.h"
#include "preload/i2c_dev_file.h"
#include "preload/real_io.h"
#include "preload/signal_hold.h"
#include "preload/time64.h"
#include "preload/user_memory.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The C library declares these only for fortified builds, or not at all.
BOARDSIM_EXPORT ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t buffer_size);
BOARDSIM_EXPORT ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset, size_t buffer_size);
extern "C" [[noreturn]] void __chk_fail(void);

namespace {

// The C library's definition of name, after the preload's.
template <typename Function>
Function *next(void **slot, const char *name)
{
    return reinterpret_cast<Function *>(real_libc_lookup(slot, name));
}

int failed(int error_number)
{
    errno = error_number;
    return -1;
}

// A call that the board answers with an error alone (the errno value), for a bus descriptor.
template <typename Answer>
bool bus_error(int fd, int *result, Answer answer)
{
    ssize_t status = 0;
    if (!bus_call_maybe(fd) || !bus_call(fd, &status, [&](const BusClient *bus) { return -static_cast<ssize_t>(answer(bus)); })) {
        return false;
    }
    *result = static_cast<int>(status);
    return true;
}

template <typename Call>
bool on_bus(int fd, ssize_t *result, Call call)
{
    return bus_call_maybe(fd) && bus_call(fd, result, call);
}

ssize_t board_pread(int fd, void *buf, size_t count, std::int64_t offset, ssize_t (*passthrough)(int, void *, size_t, std::int64_t))
{
    ssize_t result = 0;
    if (on_bus(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_pread(fd, bus, buf, count, offset); })) {
        return result;
    }
    return passthrough(fd, buf, count, offset);
}

// A file of the simulated GPIO tree takes a positioned or gathered write as sysfs takes it: one write of
// its bytes, whatever the offset (an attribute's store sees no position). False for any other file.
bool gpio_write(int fd, const void *buf, size_t count, ssize_t *result)
{
    // The tree's own writes of a line's content are the board's work, not the program's.
    const GpioFile kind = signal_hold_active() ? GpioFile::none : gpio_tree_kind(fd);
    if (kind == GpioFile::none) {
        return false;
    }
    SignalHold hold;
    const ssize_t status = gpio_tree_write(kind, fd, buf, count);
    hold.release();
    *result = status < 0 ? failed(static_cast<int>(-status)) : status;
    return true;
}

// writev on a GPIO tree file: sysfs copies the segments into one page and stores that once. The
// segments are gathered as far as the tree judges text (more is only counted).
bool gpio_writev(int fd, const struct iovec *iov, int count, ssize_t *result)
{
    if (signal_hold_active() || gpio_tree_kind(fd) == GpioFile::none) {
        return false;
    }
    if (count < 0 || count > IOV_MAX) {
        *result = failed(EINVAL);
        return true;
    }
    char text[GPIO_TREE_JUDGED_SIZE];
    size_t gathered = 0;
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        struct iovec segment = {};
        if (user_copy_in(&segment, &iov[i], sizeof segment) != 0) {
            *result = failed(EFAULT);
            return true;
        }
        const size_t taken = segment.iov_len < sizeof text - gathered ? segment.iov_len : sizeof text - gathered;
        if (taken > 0 && user_copy_in(text + gathered, segment.iov_base, taken) != 0) {
            *result = failed(EFAULT);
            return true;
        }
        gathered += taken;
        total += segment.iov_len;
    }
    // The tree reads no more of a write than text holds, so the whole count can be handed on.
    return gpio_write(fd, text, total, result);
}

ssize_t board_pwrite(int fd, const void *buf, size_t count, std::int64_t offset,
                     ssize_t (*passthrough)(int, const void *, size_t, std::int64_t))
{
    ssize_t result = 0;
    if (on_bus(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_pwrite(fd, bus, buf, count, offset); })) {
        return result;
    }
    if (gpio_write(fd, buf, count, &result)) {
        return result;
    }
    return passthrough(fd, buf, count, offset);
}

ssize_t passthrough_pread(int fd, void *buf, size_t count, std::int64_t offset)
{
    return real_pread(fd, buf, count, offset);
}

ssize_t passthrough_pwrite(int fd, const void *buf, size_t count, std::int64_t offset)
{
    return real_pwrite(fd, buf, count, offset);
}

// The readv family on a bus descriptor; false for any other.
bool board_vector(int fd, const VectorCall &call, ssize_t *result)
{
    return on_bus(fd, result, [&](const BusClient *bus) { return i2c_dev_file_vector(fd, bus, call); });
}

// What the kernel's lookup of fd finds for a call that moves data between two files: the access mode
// of the open file, or -EBADF for none (an O_PATH descriptor included).
int open_file_access(int fd, bool *bus)
{
    BusClient client = {};
    *bus = bus_file_maybe(fd) && bus_file_load(fd, &client);
    if (*bus) {
        return client.access == O_PATH ? -EBADF : client.access;
    }
    const int flags = real_fcntl(fd, F_GETFL, 0);
    return flags < 0 || (flags & O_PATH) != 0 ? -EBADF : flags & O_ACCMODE;
}

bool reads(int access)
{
    return access == O_RDONLY || access == O_RDWR;
}

bool writes(int access)
{
    return access == O_WRONLY || access == O_RDWR;
}

bool is_pipe(int fd)
{
    struct stat status = {};
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Both ends looked up, then their modes, as sendfile begins; 0 or the errno value. *in_bus and
// *out_bus say which end is the bus.
int both_ends(int in, int out, bool *in_bus, bool *out_bus)
{
    const int in_access = open_file_access(in, in_bus);
    const int out_access = open_file_access(out, out_bus);
    if (in_access < 0 || out_access < 0) {
        return EBADF;
    }
    return reads(in_access) && writes(out_access) ? 0 : EBADF;
}

// sendfile into the bus from a file: the kernel reads from the file first, through a pipe of its own,
// and fails at the bus only with data to move; from the bus it fails at once (no splice_read).
ssize_t sendfile_answer(int out, int in, const std::int64_t *offset, size_t count)
{
    bool in_bus = false;
    bool out_bus = false;
    const int status = both_ends(in, out, &in_bus, &out_bus);
    if (status != 0) {
        return failed(status);
    }
    struct stat source = {};
    if (in_bus || fstat(in, &source) != 0 || (!S_ISREG(source.st_mode) && !S_ISBLK(source.st_mode))) {
        return failed(EINVAL);
    }
    const std::int64_t position = offset != nullptr ? *offset : real_lseek(in, 0, SEEK_CUR);
    char byte = 0;
    if (count == 0 || position < 0 || real_pread(in, &byte, 1, position) == 0) {
        return 0;
    }
    return failed(EINVAL);
}

template <typename Offset>
ssize_t board_sendfile(int out, int in, Offset *offset, size_t count, void **slot, const char *name)
{
    if (!bus_call_maybe(out) && !bus_call_maybe(in)) {
        auto *function = next<ssize_t(int, int, Offset *, size_t)>(slot, name);
        return function == nullptr ? failed(ENOSYS) : function(out, in, offset, count);
    }
    const std::int64_t position = offset != nullptr ? *offset : 0;
    return sendfile_answer(out, in, offset != nullptr ? &position : nullptr, count);
}

// splice with the bus at one end: the other must be a pipe (which takes no offset), and the bus, with
// neither splice_read nor splice_write, then fails the call with nothing moved.
ssize_t splice_answer(int in, const loff_t *in_offset, int out, const loff_t *out_offset, size_t length, unsigned flags)
{
    constexpr unsigned splice_flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK | SPLICE_F_MORE | SPLICE_F_GIFT;
    if (length == 0) {
        return 0;
    }
    if ((flags & ~splice_flags) != 0) {
        return failed(EINVAL);
    }
    bool in_bus = false;
    bool out_bus = false;
    const int in_access = open_file_access(in, &in_bus);
    const int out_access = open_file_access(out, &out_bus);
    if (in_access < 0 || out_access < 0) {
        return failed(EBADF);
    }
    const bool in_pipe = !in_bus && is_pipe(in);
    const bool out_pipe = !out_bus && is_pipe(out);
    if ((in_pipe && in_offset != nullptr) || (out_pipe && out_offset != nullptr)) {
        return failed(ESPIPE);
    }
    return failed(reads(in_access) && writes(out_access) ? EINVAL : EBADF);
}

// copy_file_range copies between regular files only.
ssize_t copy_answer(int in, int out, unsigned flags)
{
    bool in_bus = false;
    bool out_bus = false;
    if (open_file_access(in, &in_bus) < 0 || open_file_access(out, &out_bus) < 0) {
        return failed(EBADF);
    }
    struct stat other = {};
    const bool directory = fstat(in_bus ? out : in, &other) == 0 && S_ISDIR(other.st_mode);
    return failed(flags == 0 && directory ? EISDIR : EINVAL);
}

// Each entry keeps the slot of its own C library function: slot and name go together.
template <typename Offset>
Offset board_lseek(int fd, Offset offset, int whence, void **slot, const char *name)
{
    int result = 0;
    if (bus_error(fd, &result, [](const BusClient *bus) { return i2c_dev_file_seek_error(bus); })) {
        return result;
    }
    auto *function = next<Offset(int, Offset, int)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd, offset, whence);
}

void *board_mmap(void *address, size_t length, int prot, int flags, int fd, std::int64_t offset,
                 void *(*passthrough)(void *, size_t, int, int, int, std::int64_t))
{
    int result = 0;
    if ((flags & MAP_ANONYMOUS) == 0 && fd >= 0 &&
        bus_error(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_mmap_error(bus, prot, flags, offset, length); })) {
        return MAP_FAILED;
    }
    return passthrough(address, length, prot, flags, fd, offset);
}

void *passthrough_mmap(void *address, size_t length, int prot, int flags, int fd, std::int64_t offset)
{
    static void *slot;
    auto *function = next<void *(void *, size_t, int, int, int, std::int64_t)>(&slot, "mmap64");
    if (function == nullptr) {
        errno = ENOSYS;
        return MAP_FAILED;
    }
    return function(address, length, prot, flags, fd, offset);
}

int board_sync(int fd, void **slot, const char *name)
{
    int result = 0;
    if (bus_error(fd, &result, [](const BusClient *bus) { return i2c_dev_file_sync_error(bus); })) {
        return result;
    }
    auto *function = next<int(int)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd);
}

template <typename Offset>
int board_truncate(int fd, Offset length, void **slot, const char *name)
{
    int result = 0;
    if (bus_error(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_truncate_error(bus, length); })) {
        return result;
    }
    auto *function = next<int(int, Offset)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd, length);
}

template <typename Offset>
int board_fallocate(int fd, int mode, Offset offset, Offset length, void **slot, const char *name)
{
    int result = 0;
    if (bus_error(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_allocate_error(bus, mode, offset, length); })) {
        return result;
    }
    auto *function = next<int(int, int, Offset, Offset)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd, mode, offset, length);
}

// posix_fallocate returns the error number itself; on the bus the kernel's fallocate answer, which
// the C library hands on (it emulates only EOPNOTSUPP, which a mode of 0 never gets here).
template <typename Offset>
int board_posix_fallocate(int fd, Offset offset, Offset length, void **slot, const char *name)
{
    int result = 0;
    const int saved_errno = errno;
    if (bus_error(fd, &result, [&](const BusClient *bus) { return i2c_dev_file_allocate_error(bus, 0, offset, length); })) {
        const int error_number = errno;
        errno = saved_errno;
        return error_number;
    }
    auto *function = next<int(int, Offset, Offset)>(slot, name);
    return function == nullptr ? ENOSYS : function(fd, offset, length);
}

}  // namespace

BOARDSIM_EXPORT ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    return board_pread(fd, buf, count, offset, passthrough_pread);
}

BOARDSIM_EXPORT ssize_t pread64(int fd, void *buf, size_t count, off64_t offset)
{
    return board_pread(fd, buf, count, offset, passthrough_pread);
}

BOARDSIM_EXPORT ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t buffer_size)
{
    if (count > buffer_size) {
        __chk_fail();  // as the C library's own: a read past its buffer ends the program
    }
    return board_pread(fd, buf, count, offset, passthrough_pread);
}

BOARDSIM_EXPORT ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset, size_t buffer_size)
{
    if (count > buffer_size) {
        __chk_fail();
    }
    return board_pread(fd, buf, count, offset, passthrough_pread);
}

BOARDSIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    return board_pwrite(fd, buf, count, offset, passthrough_pwrite);
}

BOARDSIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
    return board_pwrite(fd, buf, count, offset, passthrough_pwrite);
}

BOARDSIM_EXPORT ssize_t readv(int fd, const struct iovec *iov, int count)
{
    ssize_t result = 0;
    if (board_vector(fd, VectorCall{iov, count, true, false, 0, 0}, &result)) {
        return result;
    }
    static void *slot;
    auto *function = next<ssize_t(int, const struct iovec *, int)>(&slot, "readv");
    return function == nullptr ? failed(ENOSYS) : function(fd, iov, count);
}

BOARDSIM_EXPORT ssize_t writev(int fd, const struct iovec *iov, int count)
{
    ssize_t result = 0;
    if (board_vector(fd, VectorCall{iov, count, false, false, 0, 0}, &result) || gpio_writev(fd, iov, count, &result)) {
        return result;
    }
    static void *slot;
    auto *function = next<ssize_t(int, const struct iovec *, int)>(&slot, "writev");
    return function == nullptr ? failed(ENOSYS) : function(fd, iov, count);
}

namespace {

// preadv, pwritev and their 2 and 64 forms: an offset of -1 with flags (the 2 forms) means the
// file's position, as readv.
template <typename Offset>
ssize_t board_positioned_vector(int fd, const struct iovec *iov, int count, Offset offset, int flags, bool reading,
                                bool with_flags, void **slot, const char *name)
{
    const bool positioned = !(with_flags && offset == -1);
    ssize_t result = 0;
    if (board_vector(fd, VectorCall{iov, count, reading, positioned, offset, flags}, &result)) {
        return result;
    }
    if (with_flags) {
        auto *function = next<ssize_t(int, const struct iovec *, int, Offset, int)>(slot, name);
        return function == nullptr ? failed(ENOSYS) : function(fd, iov, count, offset, flags);
    }
    auto *function = next<ssize_t(int, const struct iovec *, int, Offset)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd, iov, count, offset);
}

}  // namespace

BOARDSIM_EXPORT ssize_t preadv(int fd, const struct iovec *iov, int count, off_t offset)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, 0, true, false, &slot, "preadv");
}

BOARDSIM_EXPORT ssize_t preadv64(int fd, const struct iovec *iov, int count, off64_t offset)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, 0, true, false, &slot, "preadv64");
}

BOARDSIM_EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, 0, false, false, &slot, "pwritev");
}

BOARDSIM_EXPORT ssize_t pwritev64(int fd, const struct iovec *iov, int count, off64_t offset)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, 0, false, false, &slot, "pwritev64");
}

BOARDSIM_EXPORT ssize_t preadv2(int fd, const struct iovec *iov, int count, off_t offset, int flags)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, flags, true, true, &slot, "preadv2");
}

BOARDSIM_EXPORT ssize_t preadv64v2(int fd, const struct iovec *iov, int count, off64_t offset, int flags)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, flags, true, true, &slot, "preadv64v2");
}

BOARDSIM_EXPORT ssize_t pwritev2(int fd, const struct iovec *iov, int count, off_t offset, int flags)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, flags, false, true, &slot, "pwritev2");
}

BOARDSIM_EXPORT ssize_t pwritev64v2(int fd, const struct iovec *iov, int count, off64_t offset, int flags)
{
    static void *slot;
    return board_positioned_vector(fd, iov, count, offset, flags, false, true, &slot, "pwritev64v2");
}

BOARDSIM_EXPORT void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset) __THROW
{
    return board_mmap(address, length, prot, flags, fd, offset, passthrough_mmap);
}

BOARDSIM_EXPORT void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset) __THROW
{
    return board_mmap(address, length, prot, flags, fd, offset, passthrough_mmap);
}

BOARDSIM_EXPORT int fsync(int fd)
{
    static void *slot;
    return board_sync(fd, &slot, "fsync");
}

BOARDSIM_EXPORT int fdatasync(int fd)
{
    static void *slot;
    return board_sync(fd, &slot, "fdatasync");
}

BOARDSIM_EXPORT int ftruncate(int fd, off_t length) __THROW
{
    static void *slot;
    return board_truncate(fd, length, &slot, "ftruncate");
}

BOARDSIM_EXPORT int ftruncate64(int fd, off64_t length) __THROW
{
    static void *slot;
    return board_truncate(fd, length, &slot, "ftruncate64");
}

BOARDSIM_EXPORT int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static void *slot;
    return board_fallocate(fd, mode, offset, length, &slot, "fallocate");
}

BOARDSIM_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    static void *slot;
    return board_fallocate(fd, mode, offset, length, &slot, "fallocate64");
}

BOARDSIM_EXPORT int posix_fallocate(int fd, off_t offset, off_t length)
{
    static void *slot;
    return board_posix_fallocate(fd, offset, length, &slot, "posix_fallocate");
}

BOARDSIM_EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    static void *slot;
    return board_posix_fallocate(fd, offset, length, &slot, "posix_fallocate64");
}

BOARDSIM_EXPORT ssize_t sendfile(int out, int in, off_t *offset, size_t count) __THROW
{
    static void *slot;
    return board_sendfile(out, in, offset, count, &slot, "sendfile");
}

BOARDSIM_EXPORT ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) __THROW
{
    static void *slot;
    return board_sendfile(out, in, offset, count, &slot, "sendfile64");
}

BOARDSIM_EXPORT ssize_t splice(int in, loff_t *in_offset, int out, loff_t *out_offset, size_t length, unsigned flags)
{
    if (!bus_call_maybe(in) && !bus_call_maybe(out)) {
        static void *slot;
        auto *function = next<ssize_t(int, loff_t *, int, loff_t *, size_t, unsigned)>(&slot, "splice");
        return function == nullptr ? failed(ENOSYS) : function(in, in_offset, out, out_offset, length, flags);
    }
    return splice_answer(in, in_offset, out, out_offset, length, flags);
}

BOARDSIM_EXPORT ssize_t copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t length,
                                        unsigned flags)
{
    if (!bus_call_maybe(in) && !bus_call_maybe(out)) {
        static void *slot;
        auto *function = next<ssize_t(int, off64_t *, int, off64_t *, size_t, unsigned)>(&slot, "copy_file_range");
        return function == nullptr ? failed(ENOSYS) : function(in, in_offset, out, out_offset, length, flags);
    }
    return copy_answer(in, out, flags);
}

BOARDSIM_EXPORT off_t lseek(int fd, off_t offset, int whence) __THROW
{
    static void *slot;
    return board_lseek(fd, offset, whence, &slot, "lseek");
}

BOARDSIM_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) __THROW
{
    static void *slot;
    return board_lseek(fd, offset, whence, &slot, "lseek64");
}

namespace {

// The commands that the kernel takes on an O_PATH descriptor; any other is EBADF.
bool path_command(int command)
{
    return command == F_DUPFD || command == F_DUPFD_CLOEXEC || command == F_GETFD || command == F_SETFD ||
           command == F_GETFL;
}

// fcntl on a bus descriptor, for the commands whose answer differs from the memory file's: the
// status flags carry the access mode of the open (the file underneath is a read-only open), seals
// belong to memory files only, and a character device without direct I/O refuses O_DIRECT. false:
// the C library's fcntl answers (locks, descriptor flags, duplicates, owners, leases).
bool bus_fcntl(int fd, int command, void *argument, int *result)
{
    const auto value = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    bool answered = false;
    ssize_t status = 0;
    const bool bus = on_bus(fd, &status, [&](const BusClient *bus_client) -> ssize_t {
        answered = true;
        if (bus_client->access == O_PATH && !path_command(command)) {
            return -EBADF;
        }
        switch (command) {
        case F_GETFL: {
            const int flags = real_fcntl(fd, F_GETFL, 0);
            const int access = bus_client->access == O_PATH ? O_PATH : bus_client->access;
            return flags < 0 ? -errno : (flags & ~(O_ACCMODE | O_PATH)) | access;
        }
        case F_SETFL:
            if ((value & O_DIRECT) != 0) {
                return -EINVAL;
            }
            answered = false;
            return 0;
        case F_GET_SEALS:
        case F_ADD_SEALS:
            return -EINVAL;
        default:
            answered = false;
            return 0;
        }
    });
    *result = static_cast<int>(status);
    return bus && answered;
}

int board_fcntl(int fd, int command, void *argument, void **slot, const char *name)
{
    int result = 0;
    if (bus_fcntl(fd, command, argument, &result)) {
        return result;
    }
    auto *function = next<int(int, int, ...)>(slot, name);
    return function == nullptr ? failed(ENOSYS) : function(fd, command, argument);
}

}  // namespace

// The argument is an int or a pointer by command; both pass as one machine word here.
BOARDSIM_EXPORT int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(fd, command, argument, &slot, "fcntl");
}

BOARDSIM_EXPORT int fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(fd, command, argument, &slot, "fcntl64");
}

#ifdef BOARDSIM_TIME64_ENTRIES
// A 32-bit C library's fcntl for programs built with 64-bit time (its locks take 64-bit offsets).
BOARDSIM_EXPORT int __fcntl_time64(int fd, int command, ...);
BOARDSIM_EXPORT int __fcntl_time64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    static void *slot;
    return board_fcntl(fd, command, argument, &slot, "__fcntl_time64");
}
#endif

// A stream on a bus descriptor: fdopen checks the open's access mode inside the C library, where the
// open underneath is read-only; the client's mode decides instead, as the device's open would.
BOARDSIM_EXPORT FILE *fdopen(int fd, const char *mode) __THROW
{
    FILE *stream = nullptr;
    ssize_t result = 0;
    const auto open_stream = [&](const BusClient *bus) { return static_cast<ssize_t>(i2c_dev_fdopen(fd, *bus, mode, &stream)); };
    if (mode != nullptr && on_bus(fd, &result, open_stream)) {
        return stream;
    }
    static void *slot;
    auto *function = next<FILE *(int, const char *)>(&slot, "fdopen");
    if (function == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return function(fd, mode);
}

namespace {

// The node belongs to root: a change of its mode or owner by anyone else is EPERM, as the kernel
// answers. Root's change reaches the memory file, which changes nothing of the client (root's own
// writable open of it needs no permission). -1 with errno when refused, else 0.
int refused_for_node(int fd)
{
    int result = 0;
    const bool bus = bus_error(fd, &result, [](const BusClient *client) {
        return client->access == O_PATH ? EBADF : geteuid() == 0 ? 0 : EPERM;
    });
    return bus ? result : 0;
}

}  // namespace

BOARDSIM_EXPORT int fchmod(int fd, mode_t mode) __THROW
{
    if (refused_for_node(fd) != 0) {
        return -1;
    }
    static void *slot;
    auto *function = next<int(int, mode_t)>(&slot, "fchmod");
    return function == nullptr ? failed(ENOSYS) : function(fd, mode);
}

BOARDSIM_EXPORT int fchown(int fd, uid_t owner, gid_t group) __THROW
{
    if (refused_for_node(fd) != 0) {
        return -1;
    }
    static void *slot;
    auto *function = next<int(int, uid_t, gid_t)>(&slot, "fchown");
    return function == nullptr ? failed(ENOSYS) : function(fd, owner, group);
}
