// The client record at the start of a sealed memory file. The file can neither grow nor shrink, and
// the program's descriptor is a read-only open of it whose offset is left at the end: data that a
// stdio stream of the bus moves inside the C library (past the board's read() and write()) reads as
// the end of the file or fails, and never reaches the record.
#include "preload/bus_file.h"

#include "board/real_libc.h"
#include "preload/real_io.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr unsigned bus_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr const char *bus_file_name = "i2c-1";
// "/proc/self/fd/" and a descriptor number.
constexpr std::size_t fd_path_size = 32;

// Where the kernel's part of the address space begins for this machine: a range that ends below it
// passes access_ok(), and only ranges beyond it cost the kernel's own answer, a read at the end of the
// file (which checks the range and moves nothing). x86-64: the user half of 4-level paging (5-level
// only adds room above it). 32-bit ARM: the 3 GiB split of Debian's and the Pi's kernels (a 64-bit
// kernel gives 32-bit programs all 4 GiB, which the kernel's answer then says). The board asks only
// above it because under qemu-user the emulator answers that read for the pages themselves: a
// read-only or unmapped page inside the user range would fail there, where a kernel checks the range
// alone. Elsewhere every range is asked.
#if defined(__x86_64__)
constexpr std::uintptr_t user_space_floor = 0x7ffffffff000ULL;
#elif defined(__arm__)
constexpr std::uintptr_t user_space_floor = 0xbf000000UL;
#else
constexpr std::uintptr_t user_space_floor = 0;
#endif

bool whole(ssize_t moved)
{
    return moved == static_cast<ssize_t>(sizeof(BusClient));
}

void fd_path(int fd, char (&path)[fd_path_size])
{
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

// Puts a read-only open of the memory file at writable's own number, so the program gets the number
// that an open of the device would have given; writable itself is closed. Where no read-only open can
// be made (no /proc, or no descriptor free for a moment), writable stays as it is.
int read_only_view(int writable, bool close_on_exec)
{
    char path[fd_path_size];
    fd_path(writable, path);
    const int view = real_open(path, O_RDONLY | O_LARGEFILE | O_CLOEXEC, 0);
    if (view < 0) {
        return writable;
    }
    const int placed = dup3(view, writable, close_on_exec ? O_CLOEXEC : 0);
    real_close(view);
    return placed == writable ? writable : -errno;
}

}  // namespace

int bus_file_create(int access, bool close_on_exec)
{
    const int fd = memfd_create(bus_file_name, MFD_ALLOW_SEALING | (close_on_exec ? MFD_CLOEXEC : 0U));
    if (fd < 0) {
        return -errno;
    }
    const BusClient client{BUS_FILE_MAGIC, access, 0, 0, 0};
    if (!whole(real_pwrite(fd, &client, sizeof client, 0)) || real_fcntl(fd, F_ADD_SEALS, bus_seals) != 0 ||
        read_only_view(fd, close_on_exec) != fd || real_lseek(fd, 0, SEEK_END) < 0) {
        const int error_number = errno;
        real_close(fd);
        return -error_number;
    }
    return fd;
}

bool bus_file_maybe(int fd)
{
    const int saved_errno = errno;
    const bool sealed = real_fcntl(fd, F_GET_SEALS, 0) == static_cast<int>(bus_seals);
    errno = saved_errno;
    return sealed;
}

bool bus_file_load(int fd, BusClient *client)
{
    const int saved_errno = errno;
    const bool bus = whole(real_pread(fd, client, sizeof *client, 0)) && client->magic == BUS_FILE_MAGIC;
    errno = saved_errno;
    return bus;
}

// Through a writable open of the board's own, closed again at once, so neither the program's offset
// nor its O_APPEND plays a part; where the descriptor is the writable file itself (no /proc when it
// was opened), through it.
int bus_file_store(int fd, const BusClient &client)
{
    char path[fd_path_size];
    fd_path(fd, path);
    const int writable = real_open(path, O_WRONLY | O_LARGEFILE | O_CLOEXEC, 0);
    if (writable < 0) {
        const int open_error = errno;
        return whole(real_pwrite(fd, &client, sizeof client, 0)) ? 0 : -open_error;
    }
    const int status = whole(real_pwrite(writable, &client, sizeof client, 0)) ? 0 : -errno;
    real_close(writable);
    return status;
}

int bus_file_lend_writable(int fd, int *saved)
{
    char path[fd_path_size];
    fd_path(fd, path);
    const int descriptor_flags = real_fcntl(fd, F_GETFD, 0);
    *saved = real_fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (descriptor_flags < 0 || *saved < 0) {
        return -errno;
    }
    const int writable = real_open(path, O_RDWR | O_LARGEFILE | O_CLOEXEC, 0);
    const int placed = writable < 0 ? -1 : dup3(writable, fd, (descriptor_flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
    const int status = placed == fd ? 0 : -errno;
    if (writable >= 0) {
        real_close(writable);
    }
    if (status != 0) {
        real_close(*saved);
    }
    return status;
}

int bus_file_take_back(int fd, int saved)
{
    const int descriptor_flags = real_fcntl(fd, F_GETFD, 0);
    const int status_flags = real_fcntl(fd, F_GETFL, 0);
    const int placed = dup3(saved, fd, (descriptor_flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
    const int status = placed == fd && real_fcntl(fd, F_SETFL, status_flags) == 0 ? 0 : -errno;
    real_close(saved);
    return status;
}

bool bus_file_user_range(int fd, const void *user, std::size_t size)
{
    const auto start = reinterpret_cast<std::uintptr_t>(user);
    if (size > UINTPTR_MAX - start) {
        return false;
    }
    if (start + size <= user_space_floor) {
        return true;
    }
    const int saved_errno = errno;
    const bool accepted = !(real_pread(fd, const_cast<void *>(user), size, sizeof(BusClient)) < 0 && errno == EFAULT);
    errno = saved_errno;
    return accepted;
}
