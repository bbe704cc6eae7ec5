#include "preload/board_paths.h"

#include "preload/bus_node.h"
#include "preload/bus_path.h"
#include "preload/gpio_tree.h"
#include "preload/i2c_sysfs.h"

#include <cerrno>

BoardPathKind board_path(int dirfd, const char *path, bool follow_last, char (&mapped)[PATH_MAX])
{
    const int saved_errno = errno;
    GpioFile kind = GpioFile::none;
    BoardPathKind answer = BoardPathKind::host;
    if (gpio_tree_map_path(path, mapped, &kind) || i2c_sysfs_map_path(path, mapped)) {
        answer = BoardPathKind::mapped;
    } else {
        const BusPath bus = bus_path_resolve(dirfd, path, follow_last);
        if (bus != BusPath::elsewhere) {
            answer = !bus_node_present()           ? BoardPathKind::bus_missing
                     : bus == BusPath::device      ? BoardPathKind::bus
                                                   : BoardPathKind::bus_not_directory;
        }
    }
    errno = saved_errno;
    return answer;
}
