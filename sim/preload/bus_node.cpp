// The node's group is read from /etc/group by hand, once: getgrnam would use the heap.
#include "preload/bus_node.h"

#include "board/bus.h"
#include "board/fault_point.h"
#include "board/real_libc.h"
#include "preload/host_stat.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/stat.h>
#include <unistd.h>

namespace {

constexpr const char *group_file = "/etc/group";
constexpr char group_line[] = "i2c:";  // name, then password field, then the group id
constexpr std::size_t group_line_size = 256;
constexpr std::size_t group_chunk = 512;
constexpr long unknown_gid = -1;
// No other entry of /dev has it on a Pi (inodes of devtmpfs count up from 1 as nodes are made).
constexpr std::uint64_t node_inode = 0x4c1;
constexpr unsigned access_bits = R_OK | W_OK | X_OK;
constexpr int decimal = 10;

long cached_gid = unknown_gid;

// The group id on a line "i2c:x:GID:members", or unknown_gid for any other line.
long gid_of_line(const char *line)
{
    if (std::strncmp(line, group_line, sizeof group_line - 1) != 0) {
        return unknown_gid;
    }
    const char *field = std::strchr(line + sizeof group_line - 1, ':');
    if (field == nullptr) {
        return unknown_gid;
    }
    char *end = nullptr;
    const long gid = std::strtol(field + 1, &end, decimal);
    return end != field + 1 && *end == ':' && gid >= 0 ? gid : unknown_gid;
}

// The group file's current line, gathered from the chunks read; a line longer than the room is
// skipped whole.
struct GroupLine {
    char text[group_line_size];
    std::size_t used;
    bool skipping;
};

// Takes the next byte of the file: the group id when it ends the line of group i2c, else unknown_gid.
long take_byte(GroupLine *line, char byte)
{
    if (byte == '\n') {
        line->text[line->used] = '\0';
        const long gid = line->skipping ? unknown_gid : gid_of_line(line->text);
        line->used = 0;
        line->skipping = false;
        return gid;
    }
    if (line->used + 1 < sizeof line->text) {
        line->text[line->used++] = byte;
    } else {
        line->skipping = true;
    }
    return unknown_gid;
}

// Takes a chunk up to the end of the line of group i2c: its group id, or unknown_gid.
long take_chunk(GroupLine *line, const char *chunk, std::size_t size)
{
    long gid = unknown_gid;
    for (std::size_t i = 0; i < size && gid == unknown_gid; ++i) {
        gid = take_byte(line, chunk[i]);
    }
    return gid;
}

// Reads the group file line by line, and no further than the line of group i2c; root's 0 without it.
long read_group_gid(void)
{
    const int fd = real_open(group_file, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    GroupLine line = {};
    long gid = unknown_gid;
    char chunk[group_chunk];
    ssize_t got = 0;
    while (gid == unknown_gid && (got = real_read(fd, chunk, sizeof chunk)) > 0) {
        gid = take_chunk(&line, chunk, static_cast<std::size_t>(got));
    }
    if (gid == unknown_gid && got == 0 && line.used > 0) {
        gid = take_byte(&line, '\n');  // a last line without its line feed is a line too, as getgrnam reads it
    }
    real_close(fd);
    return gid == unknown_gid ? 0 : gid;
}

gid_t node_gid(void)
{
    long gid = __atomic_load_n(&cached_gid, __ATOMIC_ACQUIRE);
    if (gid == unknown_gid) {
        const int saved_errno = errno;
        gid = read_group_gid();
        errno = saved_errno;
        __atomic_store_n(&cached_gid, gid, __ATOMIC_RELEASE);
    }
    return static_cast<gid_t>(gid);
}

}  // namespace

bool bus_node_present(void)
{
    return fault_point_open(bus_messages_done() + 1) != -ENOENT;
}

BusNode bus_node(void)
{
    BusNode node{0, node_inode, node_gid(), {0, 0}};
    struct statx dev = {};
    if (host_statx(AT_FDCWD, "/dev", 0, STATX_CTIME, &dev) == 0) {
        node.dev = makedev(dev.stx_dev_major, dev.stx_dev_minor);
        node.time = {static_cast<time_t>(dev.stx_ctime.tv_sec), static_cast<long>(dev.stx_ctime.tv_nsec)};
    }
    return node;
}

int bus_node_access(int mode)
{
    if ((static_cast<unsigned>(mode) & ~access_bits) != 0) {
        return -EINVAL;
    }
    return (mode & X_OK) != 0 ? -EACCES : 0;
}

void bus_node_fill_statx(const BusNode &node, struct statx *record)
{
    *record = {};
    record->stx_mask = STATX_BASIC_STATS;
    record->stx_blksize = BUS_NODE_BLOCK_SIZE;
    record->stx_nlink = BUS_NODE_LINKS;
    record->stx_uid = 0;
    record->stx_gid = node.gid;
    record->stx_mode = static_cast<std::uint16_t>(BUS_NODE_MODE);
    record->stx_ino = node.inode;
    record->stx_rdev_major = BUS_NODE_MAJOR;
    record->stx_rdev_minor = BUS_NODE_MINOR;
    record->stx_dev_major = major(node.dev);
    record->stx_dev_minor = minor(node.dev);
    const statx_timestamp stamp{node.time.tv_sec, static_cast<std::uint32_t>(node.time.tv_nsec), 0};
    record->stx_atime = stamp;
    record->stx_ctime = stamp;
    record->stx_mtime = stamp;
}
