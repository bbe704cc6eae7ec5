// The descriptors that the preload hands out for simulated files, and what each one stands for.
// Every other descriptor is the program's own business and passes through untouched.
#pragma once

#include <cstdint>

enum class TrackedKind : std::uint8_t {
    none,
    bus,             // /dev/i2c-1: a descriptor of /dev/null standing in for the i2c-dev device
    gpio_export,     // simulated /sys/class/gpio/export
    gpio_unexport,   // simulated /sys/class/gpio/unexport
    gpio_direction,  // a line's direction file
    gpio_value,      // a line's value file
    issue,           // /etc/issue, tracked only while a --sigint-at-issue is to come
};

// Room for a GPIO line file's content: "out\n", "in\n", "0\n" or "1\n" and the terminator.
constexpr unsigned TRACKED_GPIO_CONTENT_SIZE = 8;

// The open i2c-dev file behind bus descriptors (i2c_dev.cpp): shared by a descriptor and its dups.
struct I2cDevFile;

struct TrackedFd {
    TrackedKind kind;
    bool close_on_exec;  // bus: FD_CLOEXEC is set, so the descriptor is not handed on across exec
    I2cDevFile *file;    // bus: its open file
    char gpio_content[TRACKED_GPIO_CONTENT_SIZE];  // GPIO line file: its content after the last accepted write ("out\n")
};

// Descriptors beyond this cannot stand for a simulated file; the default limit is 1024.
constexpr int FD_TABLE_SIZE = 4096;

// The entry of fd, or nullptr when the preload does not track it.
TrackedFd *fd_table_find(int fd);
// Starts tracking fd; nullptr when fd is beyond the table.
TrackedFd *fd_table_add(int fd, TrackedKind kind);
void fd_table_remove(int fd);
