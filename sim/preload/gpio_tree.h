// /sys/class/gpio simulated in a directory of the host (--gpio DIR): writing a line number of the Pi's
// (0 to 53) to export creates gpioN with its direction ("in") and value ("0") files, unexport removes
// it again, and the line files take what the kernel takes (direction in, out, low or high; value any
// number), each write replacing the file's content as in sysfs.
// A descriptor is one of the tree's files because of the file it refers to, so copies of it made
// with dup or by a shell redirection are the same file.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

enum class GpioFile : std::uint8_t {
    none,              // not a control or line file of the simulated tree
    export_control,    // /sys/class/gpio/export
    unexport_control,  // /sys/class/gpio/unexport
    direction,         // a line's direction file
    value,             // a line's value file
};

// Room for a line file's content: "out\n", "in\n", "0\n" or "1\n" and the terminator.
constexpr std::size_t GPIO_TREE_CONTENT_SIZE = 8;
// The most of one write that the tree reads: 32 characters, and one more that tells a longer text.
constexpr std::size_t GPIO_TREE_JUDGED_SIZE = 33;

// Takes text that reached export or unexport without a write() of the board's (stdio inside the C
// library, as a shell's builtin echo prints) as that write: done before each use of the tree and when
// the process ends.
void gpio_tree_settle_controls(void);
// Maps a path under /sys/class/gpio into the simulated tree. False (path untouched) when GPIO is not
// simulated or the path lies elsewhere; else mapped holds the host path and *kind what it stands for.
bool gpio_tree_map_path(const char *path, char (&mapped)[PATH_MAX], GpioFile *kind);
// The open flags for a simulated sysfs file: the kernel's attributes cannot be created, truncated or
// appended to, so those flags are dropped.
int gpio_tree_open_flags(int flags);

// Whether an open with flags of the tree's host file mapped must fail with EACCES: a read-only
// attribute (the chip's base, label, ngpio) takes no writer, root's neither, as sysfs refuses one.
bool gpio_tree_refuses_writer(const char *mapped, int flags);
// What the open file at fd is in the simulated tree (none when GPIO is not simulated).
GpioFile gpio_tree_kind(int fd);
// What a line file holds now, to put back when a buffered write turns out invalid; 0 or -errno.
int gpio_tree_content(int fd, char (&content)[GPIO_TREE_CONTENT_SIZE]);
// One write() to a simulated file: count, or -errno as the kernel would refuse it.
ssize_t gpio_tree_write(GpioFile kind, int fd, const void *buf, std::size_t count);
// Settles what stdio wrote straight into the file behind fd (buffered writes bypass write()), before
// fclose; a refused line file gets content_before back. 0, or -errno when the kernel would have
// refused it.
int gpio_tree_settle_buffered(GpioFile kind, int fd, const char (&content_before)[GPIO_TREE_CONTENT_SIZE]);
