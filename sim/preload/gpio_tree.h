// /sys/class/gpio simulated in a directory of the host (--gpio DIR): writing a line number to export
// creates gpioN with its direction ("in") and value ("0") files, unexport removes it again, and the
// line files take only what the kernel takes, each write replacing the file's content as in sysfs.
#pragma once

#include "preload/fd_table.h"

#include <climits>
#include <cstddef>
#include <sys/types.h>

// Maps a path under /sys/class/gpio into the simulated tree. False (path untouched) when GPIO is not
// simulated or the path lies elsewhere; else mapped holds the host path and *kind what it stands for
// (TrackedKind::none for anything but the control and line files).
bool gpio_tree_map_path(const char *path, char (&mapped)[PATH_MAX], TrackedKind *kind);
// The open flags for a simulated sysfs file: the kernel's attributes cannot be created, truncated or
// appended to, so those flags are dropped.
int gpio_tree_open_flags(int flags);
// Remembers what a just-opened line file holds, to put back when a buffered write turns out invalid.
void gpio_tree_opened(TrackedFd *file, int fd);
// One write() to a simulated file: count, or -errno as the kernel would refuse it.
ssize_t gpio_tree_write(TrackedFd *file, int fd, const void *buf, std::size_t count);
// Settles what stdio wrote straight into the file behind fd (buffered writes bypass write()), before
// fclose: 0, or -errno when the kernel would have refused it.
int gpio_tree_settle_buffered(TrackedFd *file, int fd);
