// A table indexed by descriptor number: lookups on every read() and write() of the program cost one
// array access.
#include "preload/fd_table.h"

namespace {

constexpr int table_size = FD_TABLE_SIZE;

TrackedFd table[table_size];

}  // namespace

TrackedFd *fd_table_find(int fd)
{
    if (fd < 0 || fd >= table_size || table[fd].kind == TrackedKind::none) {
        return nullptr;
    }
    return &table[fd];
}

TrackedFd *fd_table_add(int fd, TrackedKind kind)
{
    if (fd < 0 || fd >= table_size) {
        return nullptr;
    }
    table[fd] = TrackedFd{kind, false, nullptr, {}};
    return &table[fd];
}

void fd_table_remove(int fd)
{
    if (fd >= 0 && fd < table_size) {
        table[fd] = TrackedFd{TrackedKind::none, false, nullptr, {}};
    }
}
