// The checks run in the kernel's order: the descriptor (an O_PATH one is no open file to these calls,
// EBADF), the arguments, the access mode, and only then the driver, which here is i2c-dev's read or
// write or, for every call i2c-dev has no handler for, the VFS's answer for a character device.
#include "preload/i2c_dev_file.h"

#include "preload/i2c_dev.h"
#include "preload/user_memory.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The most segments one call takes (UIO_MAXIOV), and how many the kernel keeps on its stack
// (UIO_FASTIOV): more go to a mapping here, as the kernel allocates for them.
constexpr unsigned most_segments = 1024;
constexpr unsigned segments_on_stack = 8;
// The most bytes one read or write call moves (MAX_RW_COUNT: INT_MAX rounded down to a 4 KiB page).
constexpr std::size_t most_bytes_per_call = INT_MAX & ~static_cast<std::size_t>(0xfff);
// The preadv2 flag that a file without read_iter and write_iter takes; any other is EOPNOTSUPP.
constexpr int loop_flags = RWF_HIPRI;
constexpr int allocate_modes = FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE | FALLOC_FL_NO_HIDE_STALE |
                               FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_ZERO_RANGE | FALLOC_FL_INSERT_RANGE |
                               FALLOC_FL_UNSHARE_RANGE;

bool readable(const BusClient *bus)
{
    return bus->access == O_RDONLY || bus->access == O_RDWR;
}

bool writable(const BusClient *bus)
{
    return bus->access == O_WRONLY || bus->access == O_RDWR;
}

// Whether offset + count still is a file position (rw_verify_area's check for positioned calls).
bool position_fits(std::int64_t offset, std::size_t count)
{
    return count <= static_cast<std::size_t>(INT64_MAX - offset);
}

// The program's iovec array, copied in: on the stack for a few segments, else in a mapping of its own.
class Segments {
public:
    explicit Segments(unsigned count)
        : count_(count), mapped_(count > segments_on_stack ? map(count) : nullptr),
          list_(count > segments_on_stack ? static_cast<struct iovec *>(mapped_) : small_)
    {
    }
    ~Segments()
    {
        if (mapped_ != nullptr) {
            munmap(mapped_, count_ * sizeof(struct iovec));
        }
    }
    Segments(const Segments &) = delete;
    Segments &operator=(const Segments &) = delete;
    struct iovec *list(void) const
    {
        return list_;
    }

private:
    static void *map(unsigned count)
    {
        void *room = mmap(nullptr, count * sizeof(struct iovec), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return room == MAP_FAILED ? nullptr : room;
    }
    unsigned count_;
    void *mapped_;
    struct iovec small_[segments_on_stack] = {};
    struct iovec *list_;
};

// import_iovec: every segment's length and range checked before anything moves, the whole call cut
// to most_bytes_per_call; the total, or -errno.
ssize_t import_segments(int fd, struct iovec *list, unsigned count)
{
    std::size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (static_cast<ssize_t>(list[i].iov_len) < 0) {
            return -EINVAL;
        }
        if (!bus_file_user_range(fd, list[i].iov_base, list[i].iov_len)) {
            return -EFAULT;
        }
        if (list[i].iov_len > most_bytes_per_call - total) {
            list[i].iov_len = most_bytes_per_call - total;
        }
        total += list[i].iov_len;
    }
    return static_cast<ssize_t>(total);
}

// One message per segment, as the kernel loops over a file that has only read and write: a failed
// segment ends the call (its error when nothing moved yet), a short one too.
ssize_t each_segment(const BusClient *bus, const struct iovec *list, std::size_t total, bool reading)
{
    ssize_t moved = 0;
    for (unsigned i = 0; total > 0; ++i) {
        const std::size_t length = list[i].iov_len < total ? list[i].iov_len : total;
        const ssize_t done = reading ? i2c_dev_read(bus, list[i].iov_base, length) : i2c_dev_write(bus, list[i].iov_base, length);
        if (done < 0) {
            return moved == 0 ? done : moved;
        }
        moved += done;
        total -= static_cast<std::size_t>(done);
        if (static_cast<std::size_t>(done) != length) {
            break;
        }
    }
    return moved;
}

}  // namespace

ssize_t i2c_dev_file_read(int fd, const BusClient *bus, void *buf, std::size_t count)
{
    if (!readable(bus)) {
        return -EBADF;
    }
    return bus_file_user_range(fd, buf, count) ? i2c_dev_read(bus, buf, count) : -EFAULT;
}

ssize_t i2c_dev_file_write(int fd, const BusClient *bus, const void *buf, std::size_t count)
{
    if (!writable(bus)) {
        return -EBADF;
    }
    return bus_file_user_range(fd, buf, count) ? i2c_dev_write(bus, buf, count) : -EFAULT;
}

ssize_t i2c_dev_file_pread(int fd, const BusClient *bus, void *buf, std::size_t count, std::int64_t offset)
{
    if (offset < 0) {
        return -EINVAL;
    }
    if (bus->access == O_PATH || !readable(bus)) {
        return -EBADF;
    }
    if (!bus_file_user_range(fd, buf, count)) {
        return -EFAULT;
    }
    return position_fits(offset, count) ? i2c_dev_read(bus, buf, count) : -EINVAL;
}

ssize_t i2c_dev_file_pwrite(int fd, const BusClient *bus, const void *buf, std::size_t count, std::int64_t offset)
{
    if (offset < 0) {
        return -EINVAL;
    }
    if (bus->access == O_PATH || !writable(bus)) {
        return -EBADF;
    }
    if (!bus_file_user_range(fd, buf, count)) {
        return -EFAULT;
    }
    return position_fits(offset, count) ? i2c_dev_write(bus, buf, count) : -EINVAL;
}

ssize_t i2c_dev_file_vector(int fd, const BusClient *bus, const VectorCall &call)
{
    if (call.positioned && call.offset < 0) {
        return -EINVAL;
    }
    if (bus->access == O_PATH) {
        return -EBADF;
    }
    const auto count = static_cast<unsigned>(call.count);
    if (count > most_segments) {
        return -EINVAL;  // also a negative count, which the kernel takes as unsigned
    }
    Segments segments(count);
    if (segments.list() == nullptr) {
        return -ENOMEM;
    }
    int status = user_copy_in(segments.list(), call.iov, count * sizeof(struct iovec));
    const ssize_t total = status != 0 ? status : import_segments(fd, segments.list(), count);
    if (total < 0) {
        return total;
    }
    if (!(call.reading ? readable(bus) : writable(bus))) {
        return -EBADF;
    }
    if (total == 0) {
        return 0;
    }
    if (call.positioned && !position_fits(call.offset, static_cast<std::size_t>(total))) {
        return -EINVAL;
    }
    if ((call.rw_flags & ~loop_flags) != 0) {
        return -EOPNOTSUPP;
    }
    return each_segment(bus, segments.list(), static_cast<std::size_t>(total), call.reading);
}

int i2c_dev_file_mmap_error(const BusClient *bus, int prot, int flags, std::int64_t offset, std::size_t length)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if ((static_cast<std::uint64_t>(offset) & (page - 1)) != 0) {
        return EINVAL;
    }
    if (bus->access == O_PATH) {
        return EBADF;
    }
    if ((flags & MAP_HUGETLB) != 0 || length == 0) {
        return EINVAL;
    }
    if (length > SIZE_MAX - page + 1) {
        return ENOMEM;  // no room for it, rounded up to whole pages
    }
    const int type = flags & MAP_TYPE;
    if (type == MAP_SHARED || type == MAP_SHARED_VALIDATE) {
        if ((prot & PROT_WRITE) != 0 && !writable(bus)) {
            return EACCES;
        }
    } else if (type != MAP_PRIVATE) {
        return EINVAL;
    }
    return readable(bus) ? ENODEV : EACCES;
}

int i2c_dev_file_sync_error(const BusClient *bus)
{
    return bus->access == O_PATH ? EBADF : EINVAL;
}

int i2c_dev_file_truncate_error(const BusClient *bus, std::int64_t length)
{
    if (length < 0) {
        return EINVAL;
    }
    return bus->access == O_PATH ? EBADF : EINVAL;
}

int i2c_dev_file_allocate_error(const BusClient *bus, int mode, std::int64_t offset, std::int64_t length)
{
    if (bus->access == O_PATH) {
        return EBADF;
    }
    if (offset < 0 || length <= 0) {
        return EINVAL;
    }
    if ((mode & ~allocate_modes) != 0) {
        return EOPNOTSUPP;
    }
    return writable(bus) ? ENODEV : EBADF;
}

int i2c_dev_file_seek_error(const BusClient *bus)
{
    return bus->access == O_PATH ? EBADF : ESPIPE;
}
