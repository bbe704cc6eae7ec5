// The client record at the start of a sealed memory file. The file can neither grow nor shrink, and
// its offset is left at its end: data that a stdio stream of the bus moves inside the C library (past
// the board's read() and write()) reads as the end of the file or fails, and never reaches the record.
#include "preload/bus_file.h"

#include "board/real_libc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr unsigned bus_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr const char *bus_file_name = "i2c-1";

bool whole(ssize_t moved)
{
    return moved == static_cast<ssize_t>(sizeof(BusClient));
}

}  // namespace

int bus_file_create(int access, bool close_on_exec)
{
    const int fd = memfd_create(bus_file_name, MFD_ALLOW_SEALING | (close_on_exec ? MFD_CLOEXEC : 0U));
    if (fd < 0) {
        return -errno;
    }
    const BusClient client{BUS_FILE_MAGIC, access, 0, 0, 0};
    if (!whole(pwrite(fd, &client, sizeof client, 0)) || fcntl(fd, F_ADD_SEALS, bus_seals) != 0 ||
        lseek(fd, 0, SEEK_END) < 0) {
        const int error_number = errno;
        real_close(fd);
        return -error_number;
    }
    return fd;
}

bool bus_file_maybe(int fd)
{
    const int saved_errno = errno;
    const bool sealed = fcntl(fd, F_GET_SEALS) == static_cast<int>(bus_seals);
    errno = saved_errno;
    return sealed;
}

bool bus_file_load(int fd, BusClient *client)
{
    const int saved_errno = errno;
    const bool bus = whole(pread(fd, client, sizeof *client, 0)) && client->magic == BUS_FILE_MAGIC;
    errno = saved_errno;
    return bus;
}

int bus_file_store(int fd, const BusClient &client)
{
    return whole(pwrite(fd, &client, sizeof client, 0)) ? 0 : -errno;
}
