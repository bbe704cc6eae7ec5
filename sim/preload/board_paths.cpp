/*
 * Sorts a path into the simulated trees, the bus node or the host's own files: the trees are tried
 * first, by prefix and then by their mappers, and whatever they decline goes on to the bus check.
 */
#include "preload/board_paths.h"

#include "preload/bus_node.h"
#include "preload/bus_path.h"
#include "preload/gpio_tree.h"
#include "preload/i2c_sysfs.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr char trees_root[] = "/sys/class/";

}  // namespace

bool board_path_in_trees(const char *path)
{
    // Without the - 1 the terminating NUL would be compared too, and "/sys/class/gpio" would not
    // match.
    return std::strncmp(path, trees_root, sizeof trees_root - 1) == 0;
}

BoardPathKind board_bus_path(int dirfd, const char *path, bool follow_last)
{
    const BusPath bus = bus_path_resolve(dirfd, path, follow_last);
    if (bus == BusPath::elsewhere) {
        return BoardPathKind::host;
    }
    const int saved_errno = errno;
    const bool present = bus_node_present();
    errno = saved_errno;
    // Absence outranks a trailing slash: while the node is missing, "/dev/i2c-1/" gives
    // bus_missing, not bus_not_directory.
    return !present ? BoardPathKind::bus_missing : bus == BusPath::device ? BoardPathKind::bus : BoardPathKind::bus_not_directory;
}

BoardPathKind board_path(int dirfd, const char *path, bool follow_last, char (&mapped)[PATH_MAX])
{
    if (board_path_in_trees(path)) {
        const int saved_errno = errno;
        GpioFile kind = GpioFile::none;
        const bool in_tree = gpio_tree_map_path(path, mapped, &kind) || i2c_sysfs_map_path(path, mapped);
        errno = saved_errno;
        if (in_tree) {
            return BoardPathKind::mapped;
        }
    }
    return board_bus_path(dirfd, path, follow_last);
}
