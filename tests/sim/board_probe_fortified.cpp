// board_probe_fortified: reads the DS3231's control and status registers through the entry points that
// a program built with -D_FORTIFY_SOURCE=2 calls. The open flags come from the command line, so the
// compiler cannot check them and calls __open_2 / __openat_2; reads into fixed arrays become __read_chk.
// Usage: board_probe_fortified open|openat FLAGS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    const int flags = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    const int fd = std::strcmp(argv[1], "openat") == 0 ? openat(AT_FDCWD, "/dev/i2c-1", flags) : open("/dev/i2c-1", flags);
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
    const ssize_t got = read(fd, registers, count);
    std::printf("read %zd: %02x %02x\n", got, registers[0], registers[1]);
    char issue[9] = {};
    // Read-only, as /etc/issue is to a program; still flags known only at run time.
    const int issue_fd = open("/etc/issue", flags & ~O_ACCMODE);
    const ssize_t issue_got = read(issue_fd, issue, sizeof issue - 1);
    std::printf("issue %zd: %s\n", issue_got, issue);
    close(issue_fd);
    return close(fd) == 0 ? 0 : 1;
}
