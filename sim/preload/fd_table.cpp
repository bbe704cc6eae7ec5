// A table indexed by descriptor number: lookups on every read() and write() of the program cost one
// array access.
#include "preload/fd_table.h"

namespace {

// Descriptors beyond this cannot stand for a simulated file; the default limit is 1024.
constexpr int table_size = 4096;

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
    table[fd] = TrackedFd{kind, false, 0, {}};
    return &table[fd];
}

void fd_table_remove(int fd)
{
    if (fd >= 0 && fd < table_size) {
        table[fd] = TrackedFd{TrackedKind::none, false, 0, {}};
    }
}
