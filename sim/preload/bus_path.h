// Which paths are the bus device /dev/i2c-1, by the kernel's own rules of a path walk: whatever a
// path is called, it is the device when the walk ends at the entry i2c-1 of /dev, through symbolic
// links of any name (absolute or relative, up to the kernel's 40), "." and "..", links in directories,
// /proc/self/cwd and the like. A reopen through /proc/PID/fd/N of a bus descriptor is the device too:
// a new open of it, as a new open of the device node is on a Pi. The host's own /dev/i2c-1 (on a Pi,
// the real bus) is never opened to find out.
#pragma once

#include <cstdint>

enum class BusPath : std::uint8_t {
    elsewhere,      // some other file, or none: the C library's business
    device,         // the bus device
    not_directory,  // the device with a trailing "/" or "/.": the kernel's walk fails with ENOTDIR
};

// How path, taken from dirfd as openat takes it, resolves; follow_last says whether a link in its last
// component is followed (open without O_NOFOLLOW, stat, access) or not (O_NOFOLLOW, lstat).
// errno is kept.
BusPath bus_path_resolve(int dirfd, const char *path, bool follow_last);

// Whether text, what the magic link at path (from dirfd) reads as, is that of a bus descriptor: the
// anonymous file's name, and the file a bus's. errno is kept.
bool bus_path_is_bus_link(int dirfd, const char *path, const char *text);
