// What a path is on the board, for the entries that look at a path without opening it (the stat
// family, access, directory reads, truncate, spawn open actions): the bus device, a file of a
// simulated tree (/sys/class/gpio with --gpio, /sys/class/i2c-dev) at its host path, or the host's own
// file. The board's own modules call some of these entries too (fstat of the trace file), also on
// small stacks: the room for a mapped path is only taken for a path in the trees.
#pragma once

#include <climits>
#include <cstdint>

enum class BoardPathKind : std::uint8_t {
    host,               // the C library's business, path as given
    bus,                // the device node /dev/i2c-1
    bus_not_directory,  // the node with a trailing "/": ENOTDIR
    bus_missing,        // the node while the no-bus fault holds: ENOENT
    mapped,             // a simulated tree's file, at the host path in mapped
};

// Whether path lies where a simulated tree may be (one comparison).
bool board_path_in_trees(const char *path);
// The bus's part of board_path: host, bus, bus_not_directory or bus_missing. errno is kept.
BoardPathKind board_bus_path(int dirfd, const char *path, bool follow_last);
// path taken from dirfd as openat takes it; follow_last as for bus_path_resolve. errno is kept.
BoardPathKind board_path(int dirfd, const char *path, bool follow_last, char (&mapped)[PATH_MAX]);
