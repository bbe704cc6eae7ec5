// A program that leaves a mark when it runs ($BOARD_PROBE_MARK) and says whether it found the board's
// bus. Built dynamic, static and static-pie: the launcher must start the first and refuse the others,
// which no preload library can reach.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main()
{
    const char *mark = std::getenv("BOARD_PROBE_MARK");
    if (mark != nullptr) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    const int bus = open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
    std::puts(bus >= 0 ? "bus open" : "no bus");
    return 0;
}
