// The device node /dev/i2c-1 as Raspberry Pi OS makes it: a character device 89,1 (I2C_MAJOR, bus 1),
// owner root, group i2c (root where the host has no such group), mode 0660. The stat family, access
// and fstat of a bus descriptor answer with it, so `[ -c /dev/i2c-1 ]`, `ls -l` and a program's
// os.path.exists see the bus as on a Pi. It lies in the host's /dev (same file system device), with
// that directory's times, as udev makes the node when the system starts.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

constexpr unsigned BUS_NODE_MAJOR = 89;  // I2C_MAJOR
constexpr unsigned BUS_NODE_MINOR = 1;   // the bus number
constexpr mode_t BUS_NODE_MODE = S_IFCHR | 0660;
constexpr unsigned BUS_NODE_LINKS = 1;
constexpr unsigned BUS_NODE_BLOCK_SIZE = 4096;

struct BusNode {
    std::uint64_t dev;    // the file system's device: that of /dev
    std::uint64_t inode;
    gid_t gid;
    struct timespec time; // access, change and modification alike
};

// Whether the node is there now (the no-bus fault takes it away, as a kernel without i2c-dev).
bool bus_node_present(void);
// The node's attributes; nothing of the host's /dev/i2c-1 is looked at.
BusNode bus_node(void);
// access() of the node with mode (F_OK or R_OK, W_OK, X_OK): 0 or -errno. The program's user is the
// Pi's, a member of group i2c, as the board's open lets every user use the bus; nothing may execute it.
int bus_node_access(int mode);

// Fills any of the C library's stat records (struct stat, stat64, the 64-bit time records of a
// 32-bit C library) with the node.
template <typename Stat>
void bus_node_fill(const BusNode &node, Stat *record)
{
    *record = Stat{};
    record->st_dev = node.dev;
    record->st_ino = node.inode;
    record->st_mode = BUS_NODE_MODE;
    record->st_nlink = BUS_NODE_LINKS;
    record->st_uid = 0;
    record->st_gid = node.gid;
    record->st_rdev = makedev(BUS_NODE_MAJOR, BUS_NODE_MINOR);
    record->st_size = 0;
    record->st_blksize = BUS_NODE_BLOCK_SIZE;
    record->st_blocks = 0;
    record->st_atim.tv_sec = node.time.tv_sec;
    record->st_atim.tv_nsec = node.time.tv_nsec;
    record->st_mtim = record->st_atim;
    record->st_ctim = record->st_atim;
}

struct statx;
// The same as statx() reports it.
void bus_node_fill_statx(const BusNode &node, struct statx *record);
