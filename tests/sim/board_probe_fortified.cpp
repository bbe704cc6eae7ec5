// board_probe_fortified: reads the DS3231's control and status registers through the entry points that
// a program built by GCC with -D_FORTIFY_SOURCE=2 calls. The open flags come from the command line, so
// GCC cannot check them and calls __open_2 / __openat_2; reads into fixed arrays become __read_chk.
// clang's fortified headers call the plain open, openat and read instead, so under clang the probe
// names the C library's fortified entries itself: every build tests the board's replacements of them.
// Usage: board_probe_fortified open|openat FLAGS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__clang__)
extern "C" int __open_2(const char *path, int flags);
extern "C" int __openat_2(int dirfd, const char *path, int flags);
extern "C" ssize_t __read_chk(int fd, void *buf, size_t count, size_t buffer_size);

namespace {

int fortified_open(const char *path, int flags)
{
    return __open_2(path, flags);
}

int fortified_openat(int dirfd, const char *path, int flags)
{
    return __openat_2(dirfd, path, flags);
}

template <std::size_t size>
ssize_t fortified_read(int fd, unsigned char (&buf)[size], size_t count)
{
    return __read_chk(fd, buf, count, size);
}

template <std::size_t size>
ssize_t fortified_read(int fd, char (&buf)[size], size_t count)
{
    return __read_chk(fd, buf, count, size);
}

}  // namespace
#else
#define fortified_open open
#define fortified_openat openat
#define fortified_read read
#endif

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    const int flags = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    const int fd = std::strcmp(argv[1], "openat") == 0 ? fortified_openat(AT_FDCWD, "/dev/i2c-1", flags) : fortified_open("/dev/i2c-1", flags);
    if (fd < 0) {
        std::printf("open failed\n");
        return 1;
    }
    if (ioctl(fd, I2C_SLAVE, 0x68) < 0) return 1;
    const unsigned char control = 0x0e;
    if (write(fd, &control, 1) != 1) return 1;
    // A count known only at run time makes the fortified read check it against the array: __read_chk.
    unsigned char registers[2] = {};
    // (O_RDWR is 2, the size of the array.)
    const auto count = static_cast<size_t>(flags & O_ACCMODE);
    const ssize_t got = fortified_read(fd, registers, count);
    std::printf("read %zd: %02x %02x\n", got, registers[0], registers[1]);
    char issue[9] = {};
    // Read-only, as /etc/issue is to a program; still flags known only at run time.
    const int issue_fd = fortified_open("/etc/issue", flags & ~O_ACCMODE);
    const ssize_t issue_got = fortified_read(issue_fd, issue, sizeof issue - 1);
    std::printf("issue %zd: %s\n", issue_got, issue);
    close(issue_fd);
    return close(fd) == 0 ? 0 : 1;
}
