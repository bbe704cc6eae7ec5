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

bool made_dir(const char *path)
{
    return mkdir(path, tree_dir_mode) == 0 || errno == EEXIST;
}

// Writes text into directory/name by way of a temporary name.
bool made_file(const char *directory, const char *name, const char *text)
{
    char temporary[PATH_MAX];
    char final_path[PATH_MAX];
    if (!fits(std::snprintf(temporary, sizeof temporary, "%s/.%s.%d", directory, name, static_cast<int>(getpid())), PATH_MAX) ||
        !fits(std::snprintf(final_path, sizeof final_path, "%s/%s", directory, name), PATH_MAX)) {
        return false;
    }
    const int fd = real_open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, tree_file_mode);
    if (fd < 0) {
        return false;
    }
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = real_write(fd, text, static_cast<std::size_t>(length)) == length;
    real_close(fd);
    return written && rename(temporary, final_path) == 0;
}

// Makes tree/present/i2c-1 with its files and the empty tree/absent, unless they are there.
bool made_tree(const char *tree)
{
    char bus_dir[PATH_MAX];
    char absent[PATH_MAX];
    char device_numbers[sizeof "4294967295:4294967295\n"];
    std::snprintf(device_numbers, sizeof device_numbers, "%u:%u\n", BUS_NODE_MAJOR, BUS_NODE_MINOR);
    if (!fits(std::snprintf(bus_dir, sizeof bus_dir, "%s/%s/i2c-%u", tree, present_dir, BUS_NODE_MINOR), PATH_MAX) ||
        !fits(std::snprintf(absent, sizeof absent, "%s/%s", tree, absent_dir), PATH_MAX)) {
        return false;
    }
    char present[PATH_MAX];
    std::snprintf(present, sizeof present, "%s/%s", tree, present_dir);
    return made_dir(tree) && made_dir(present) && made_dir(bus_dir) && made_dir(absent) &&
           made_file(bus_dir, "dev", device_numbers) && made_file(bus_dir, "name", adapter_name);
}

// The tree's directory, made if needed; false when it cannot be.
bool tree_path(char (&tree)[PATH_MAX])
{
    char private_dir[PATH_MAX];
    char problem[problem_size];
    if (board_private_dir(private_dir, sizeof private_dir, problem, sizeof problem) != 0 ||
        !fits(std::snprintf(tree, sizeof tree, "%s/%s", private_dir, tree_name), PATH_MAX)) {
        return false;
    }
    char done_mark[PATH_MAX];
    struct statx found = {};
    const bool made = fits(std::snprintf(done_mark, sizeof done_mark, "%s/%s/i2c-%u/name", tree, present_dir, BUS_NODE_MINOR), PATH_MAX) &&
                      host_statx(AT_FDCWD, done_mark, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &found) == 0;
    return made || made_tree(tree);
}

}  // namespace

bool i2c_sysfs_map_path(const char *path, char (&mapped)[PATH_MAX])
{
    const std::size_t root_length = sizeof sysfs_root - 1;
    if (std::strncmp(path, sysfs_root, root_length) != 0 || (path[root_length] != '\0' && path[root_length] != '/')) {
        return false;
    }
    const int saved_errno = errno;
    char tree[PATH_MAX];
    const bool ready = tree_path(tree);
    errno = saved_errno;
    return ready && fits(std::snprintf(mapped, sizeof mapped, "%s/%s%s", tree, bus_node_present() ? present_dir : absent_dir,
                                       path + root_length),
                         PATH_MAX);
}
