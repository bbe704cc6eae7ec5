// Test helper: runs GPIO operations of the device layer named on its command line, in order, and
// prints each result on a line of its own, so a test can drive the layer on the simulated board.
//   export PIN | unexport PIN | direction PIN DIR | write PIN LEVEL | read PIN      (back end)
//   mode PIN MODE | dwrite PIN LEVEL | dread PIN                                   (facade)
#include "DEV_Config.h"
#include "sysfs_gpio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int usage_status = 2;

struct Operation {
    const char *name;
    int arguments;
};

const Operation operations[] = {
    {"export", 1}, {"unexport", 1}, {"direction", 2}, {"write", 2}, {"read", 1},
    {"mode", 2},   {"dwrite", 2},   {"dread", 1},
};

int argument_count(const char *name)
{
    for (const Operation &operation : operations) {
        if (std::strcmp(operation.name, name) == 0) {
            return operation.arguments;
        }
    }
    return -1;
}

// The result printed; the facade's entry points without a result print "done".
void run(const char *name, const int *a)
{
    const auto pin16 = static_cast<std::uint16_t>(a[0]);
    if (std::strcmp(name, "export") == 0) {
        std::printf("%d\n", SYSFS_GPIO_Export(a[0]));
    } else if (std::strcmp(name, "unexport") == 0) {
        std::printf("%d\n", SYSFS_GPIO_Unexport(a[0]));
    } else if (std::strcmp(name, "direction") == 0) {
        std::printf("%d\n", SYSFS_GPIO_Direction(a[0], a[1]));
    } else if (std::strcmp(name, "write") == 0) {
        std::printf("%d\n", SYSFS_GPIO_Write(a[0], a[1]));
    } else if (std::strcmp(name, "read") == 0) {
        std::printf("%d\n", SYSFS_GPIO_Read(a[0]));
    } else if (std::strcmp(name, "mode") == 0) {
        DEV_GPIO_Mode(pin16, static_cast<std::uint16_t>(a[1]));
        std::printf("done\n");
    } else if (std::strcmp(name, "dwrite") == 0) {
        DEV_Digital_Write(pin16, static_cast<std::uint8_t>(a[1]));
        std::printf("done\n");
    } else {
        std::printf("%d\n", DEV_Digital_Read(pin16));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const char *name = argv[i++];
        const int count = argument_count(name);
        if (count < 0 || i + count > argc) {
            std::fprintf(stderr, "gpio_probe: bad operation or missing argument at '%s'\n", name);
            return usage_status;
        }
        int a[2] = {};
        for (int k = 0; k < count; ++k) {
            a[k] = std::atoi(argv[i++]);
        }
        run(name, a);
    }
    return 0;
}
