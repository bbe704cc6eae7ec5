// The tree is made once per private directory, each file under a temporary name first and renamed
// into place, so that processes that start at once never read half a file.
#include "preload/i2c_sysfs.h"

#include "board/real_libc.h"
#include "board/state_location.h"
#include "preload/bus_node.h"
#include "preload/host_stat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char sysfs_root[] = "/sys/class/i2c-dev";
constexpr char tree_name[] = "sysfs-i2c-dev";
constexpr char present_dir[] = "present";  // the directory with bus 1
constexpr char absent_dir[] = "absent";    // the empty one, for the no-bus fault
constexpr char adapter_name[] = "bcm2835 (i2c@7e804000)\n";
constexpr mode_t tree_dir_mode = 0755;
constexpr mode_t tree_file_mode = 0444;
constexpr std::size_t problem_size = 256;

bool fits(int length, std::size_t size)
{
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

// The room for the paths of one look at the tree: a mapping of its own, as a thread with a small
// stack may open any path.
struct TreeRoom {
    char private_dir[PATH_MAX];
    char problem[problem_size];
    char tree[PATH_MAX];
    char directory[PATH_MAX];
    char file[PATH_MAX];
    char temporary[PATH_MAX];
};

bool made_dir(TreeRoom *room, const char *relative)
{
    return fits(std::snprintf(room->directory, sizeof room->directory, "%s%s", room->tree, relative), PATH_MAX) &&
           (mkdir(room->directory, tree_dir_mode) == 0 || errno == EEXIST);
}

// Writes text into name in room->directory by way of a temporary name.
bool made_file(TreeRoom *room, const char *name, const char *text)
{
    if (!fits(std::snprintf(room->temporary, sizeof room->temporary, "%s/.%s.%d", room->directory, name, static_cast<int>(getpid())), PATH_MAX) ||
        !fits(std::snprintf(room->file, sizeof room->file, "%s/%s", room->directory, name), PATH_MAX)) {
        return false;
    }
    const int fd = real_open(room->temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, tree_file_mode);
    if (fd < 0) {
        return false;
    }
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = real_write(fd, text, static_cast<std::size_t>(length)) == length;
    real_close(fd);
    return written && rename(room->temporary, room->file) == 0;
}

// Makes tree/present/i2c-1 with its files and the empty tree/absent, unless they are there.
bool made_tree(TreeRoom *room)
{
    char bus_dir[sizeof "/present/i2c-4294967295"];
    char device_numbers[sizeof "4294967295:4294967295\n"];
    std::snprintf(bus_dir, sizeof bus_dir, "/%s/i2c-%u", present_dir, BUS_NODE_MINOR);
    std::snprintf(device_numbers, sizeof device_numbers, "%u:%u\n", BUS_NODE_MAJOR, BUS_NODE_MINOR);
    struct statx found = {};
    if (made_dir(room, bus_dir) && fits(std::snprintf(room->file, sizeof room->file, "%s/name", room->directory), PATH_MAX) &&
        host_statx(AT_FDCWD, room->file, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &found) == 0) {
        return true;  // made before (the name file comes last)
    }
    char absent[sizeof absent_dir + 1];
    char present[sizeof present_dir + 1];
    std::snprintf(absent, sizeof absent, "/%s", absent_dir);
    std::snprintf(present, sizeof present, "/%s", present_dir);
    return made_dir(room, "") && made_dir(room, absent) && made_dir(room, present) && made_dir(room, bus_dir) &&
           made_file(room, "dev", device_numbers) && made_file(room, "name", adapter_name);
}

// Writes the mapped path of rest (what follows /sys/class/i2c-dev) into mapped, the tree made first.
__attribute__((noinline)) bool map_into_tree(const char *rest, char (&mapped)[PATH_MAX])
{
    void *mapping = mmap(nullptr, sizeof(TreeRoom), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    auto *room = static_cast<TreeRoom *>(mapping);
    const bool ready = board_private_dir(room->private_dir, sizeof room->private_dir, room->problem, sizeof room->problem) == 0 &&
                       fits(std::snprintf(room->tree, sizeof room->tree, "%s/%s", room->private_dir, tree_name), PATH_MAX) &&
                       made_tree(room) &&
                       fits(std::snprintf(mapped, sizeof mapped, "%s/%s%s", room->tree, bus_node_present() ? present_dir : absent_dir, rest),
                            PATH_MAX);
    munmap(mapping, sizeof(TreeRoom));
    return ready;
}

}  // namespace

bool i2c_sysfs_map_path(const char *path, char (&mapped)[PATH_MAX])
{
    const std::size_t root_length = sizeof sysfs_root - 1;
    if (std::strncmp(path, sysfs_root, root_length) != 0 || (path[root_length] != '\0' && path[root_length] != '/')) {
        return false;
    }
    const int saved_errno = errno;
    const bool ready = map_into_tree(path + root_length, mapped);
    errno = saved_errno;
    return ready;
}
