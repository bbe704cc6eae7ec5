// The C library's other ways to open or look at a path, replaced so that none of them reaches the
// host's /dev/i2c-1 (on a Pi, the real bus): creat, freopen, a posix_spawn open action, opendir,
// scandir, truncate, name_to_handle_at, and readlink of /proc's link of a bus descriptor. Each answers for the board's files as its open or stat does and
// hands every other path to the C library.
#include "preload/board_open.h"
#include "preload/board_paths.h"
#include "preload/bus_file.h"
#include "preload/bus_path.h"
#include "preload/i2c_dev.h"
#include "preload/issue_file.h"

#include "board/real_libc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr mode_t no_mode = 0;
// Room for a stdio mode such as "r+e" or "w,ccs=UTF-8" without its "x".
constexpr std::size_t stdio_mode_room = 64;
// Where a reopened stream gets its descriptor number and stdio state from before the board's own
// descriptor takes that number: a file every Linux system has, which any mode opens harmlessly.
constexpr const char *placeholder_path = "/dev/null";
// posix_spawn open actions of the board's files turned into a descriptor of the parent's, at most
// this many at once.
constexpr int most_spawn_opens = 16;

// The open flags of a stdio mode, as fopen turns it into open's.
int stdio_flags(const char *mode)
{
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags = mode[0] == 'r' ? (plus ? O_RDWR : O_RDONLY) : (plus ? O_RDWR : O_WRONLY) | O_CREAT;
    flags |= mode[0] == 'w' ? O_TRUNC : mode[0] == 'a' ? O_APPEND : 0;
    const char *options_end = std::strchr(mode, ',');
    const std::size_t options = options_end == nullptr ? std::strlen(mode) : static_cast<std::size_t>(options_end - mode);
    for (std::size_t i = 1; i < options; ++i) {
        flags |= mode[i] == 'e' ? O_CLOEXEC : mode[i] == 'x' ? O_EXCL : 0;
    }
    return flags;
}

// mode without its "x" (the placeholder exists), or false when it does not fit.
bool placeholder_mode(const char *mode, char (&copy)[stdio_mode_room])
{
    const char *options_end = std::strchr(mode, ',');
    std::size_t used = 0;
    for (const char *c = mode; *c != '\0'; ++c) {
        if (*c == 'x' && (options_end == nullptr || c < options_end)) {
            continue;
        }
        if (used + 1 >= sizeof copy) {
            return false;
        }
        copy[used++] = *c;
    }
    copy[used] = '\0';
    return true;
}

// Whether path is one of the board's files that only the board can open (the bus, the issue file):
// the simulated trees are real files that their mapped path reaches.
bool board_served(const char *path)
{
    return bus_path_resolve(AT_FDCWD, path, true) != BusPath::elsewhere || issue_file_is_path(path);
}

// The stream's descriptor, when it was the bus, was closed by the C library's freopen: traced here,
// as every close of a bus descriptor is.
void note_bus_closed(bool was_bus, const BusClient &client)
{
    if (was_bus) {
        i2c_dev_closed(client, 0);
    }
}

FILE *board_freopen(const char *path, const char *mode, FILE *stream, const char *next_name, void **slot)
{
    auto *next = reinterpret_cast<FILE *(*)(const char *, const char *, FILE *)>(real_libc_lookup(slot, next_name));
    if (next == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    char null_mode[stdio_mode_room];
    if (path == nullptr || mode == nullptr || stream == nullptr || !board_served(path) || !placeholder_mode(mode, null_mode)) {
        return next(path, mode, stream);
    }
    const int flags = stdio_flags(mode);
    const int fd = board_open(false, AT_FDCWD, path, flags, no_mode);
    if (fd < 0) {
        return nullptr;
    }
    const int old_fd = fileno(stream);
    BusClient old_client = {};
    const bool old_was_bus = old_fd >= 0 && bus_file_maybe(old_fd) && bus_file_load(old_fd, &old_client);
    FILE *reopened = next(placeholder_path, null_mode, stream);
    note_bus_closed(old_was_bus, old_client);
    if (reopened == nullptr || dup3(fd, fileno(reopened), flags & O_CLOEXEC) < 0) {
        const int error_number = errno;
        real_close(fd);
        errno = error_number;
        return nullptr;
    }
    real_close(fd);  // the stream's descriptor now refers to the same open file
    return reopened;
}

// The descriptors that posix_spawn open actions were turned into, closed when their actions are.
struct SpawnOpen {
    const posix_spawn_file_actions_t *actions;
    int fd;
};
SpawnOpen spawn_opens[most_spawn_opens];
pthread_mutex_t spawn_opens_lock = PTHREAD_MUTEX_INITIALIZER;

bool remember_spawn_open(const posix_spawn_file_actions_t *actions, int fd)
{
    pthread_mutex_lock(&spawn_opens_lock);
    bool kept = false;
    for (SpawnOpen &slot : spawn_opens) {
        if (!kept && slot.actions == nullptr) {
            slot = SpawnOpen{actions, fd};
            kept = true;
        }
    }
    pthread_mutex_unlock(&spawn_opens_lock);
    return kept;
}

void close_spawn_opens(const posix_spawn_file_actions_t *actions)
{
    pthread_mutex_lock(&spawn_opens_lock);
    for (SpawnOpen &slot : spawn_opens) {
        if (slot.actions == actions) {
            close(slot.fd);  // the board's close: a bus descriptor's close is traced
            slot = SpawnOpen{nullptr, -1};
        }
    }
    pthread_mutex_unlock(&spawn_opens_lock);
}

using AddOpenFunction = int(posix_spawn_file_actions_t *, int, const char *, int, mode_t);

// An open action of the bus or the issue file, which the child's C library would make on the host:
// opened here, with the board, and handed to the child as a dup2 action onto fd instead.
int add_board_open(posix_spawn_file_actions_t *actions, int fd, const char *path, int flags)
{
    const int saved_errno = errno;
    const int opened = board_open(false, AT_FDCWD, path, flags | O_CLOEXEC, no_mode);
    int status = opened < 0 ? errno : 0;
    if (status == 0 && !remember_spawn_open(actions, opened)) {
        close(opened);
        status = ENOMEM;
    }
    if (status == 0) {
        status = posix_spawn_file_actions_adddup2(actions, opened, fd);
    }
    errno = saved_errno;
    return status;
}

// truncate of the node: the kernel truncates regular files only (EINVAL).
template <typename Offset>
int board_truncate(const char *path, Offset length, const char *next_name, void **slot)
{
    auto *next = reinterpret_cast<int (*)(const char *, Offset)>(real_libc_lookup(slot, next_name));
    char mapped[PATH_MAX];
    const BoardPathKind kind = path == nullptr ? BoardPathKind::host : board_path(AT_FDCWD, path, true, mapped);
    if (kind == BoardPathKind::host || kind == BoardPathKind::mapped) {
        if (next == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return next(kind == BoardPathKind::mapped ? mapped : path, length);
    }
    errno = kind == BoardPathKind::bus ? EINVAL : kind == BoardPathKind::bus_missing ? ENOENT : ENOTDIR;
    return -1;
}

int board_addopen(posix_spawn_file_actions_t *actions, int fd, const char *path, int flags, mode_t mode)
{
    static void *slot;
    auto *add_open = reinterpret_cast<AddOpenFunction *>(real_libc_lookup(&slot, "posix_spawn_file_actions_addopen"));
    if (add_open == nullptr) {
        return ENOSYS;
    }
    if (actions == nullptr || path == nullptr || fd < 0) {
        // cppcheck-suppress CastAddressToIntegerAtReturn ; the C library's addopen returns an error number
        return add_open(actions, fd, path, flags, mode);
    }
    if (board_served(path)) {
        return add_board_open(actions, fd, path, flags);
    }
    char mapped[PATH_MAX];
    // cppcheck-suppress CastAddressToIntegerAtReturn ; the C library's addopen returns an error number
    return add_open(actions, fd, board_path(AT_FDCWD, path, true, mapped) == BoardPathKind::mapped ? mapped : path, flags, mode);
}

DIR *board_opendir(const char *path)
{
    static void *slot;
    auto *next = reinterpret_cast<DIR *(*)(const char *)>(real_libc_lookup(&slot, "opendir"));
    if (next == nullptr || path == nullptr) {
        errno = next == nullptr ? ENOSYS : EFAULT;
        return nullptr;
    }
    char mapped[PATH_MAX];
    switch (board_path(AT_FDCWD, path, true, mapped)) {
    case BoardPathKind::bus:
    case BoardPathKind::bus_not_directory:
        errno = ENOTDIR;
        return nullptr;
    case BoardPathKind::bus_missing:
        errno = ENOENT;
        return nullptr;
    case BoardPathKind::mapped:
        return next(mapped);
    case BoardPathKind::host:
        break;
    }
    return next(path);
}

// scandir and its kin read a directory inside the C library: a tree's path is handed on mapped, and
// the bus path answers as opendir does.
template <typename Entry>
using ScandirFunction = int(const char *, Entry ***, int (*)(const Entry *), int (*)(const Entry **, const Entry **));

template <typename Entry>
int board_scandir(const char *path, Entry ***names, int (*filter)(const Entry *),
                  int (*compare)(const Entry **, const Entry **), const char *next_name, void **slot)
{
    auto *next = reinterpret_cast<ScandirFunction<Entry> *>(real_libc_lookup(slot, next_name));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    char mapped[PATH_MAX];
    switch (path == nullptr ? BoardPathKind::host : board_path(AT_FDCWD, path, true, mapped)) {
    case BoardPathKind::bus:
    case BoardPathKind::bus_not_directory:
        errno = ENOTDIR;
        return -1;
    case BoardPathKind::bus_missing:
        errno = ENOENT;
        return -1;
    case BoardPathKind::mapped:
        return next(mapped, names, filter, compare);
    case BoardPathKind::host:
        break;
    }
    return next(path, names, filter, compare);
}

constexpr char bus_node_path[] = "/dev/i2c-1";

// A magic link of /proc that reads as a bus descriptor reads as the node, as on a Pi, cut to the
// buffer as readlink cuts. length is what the C library's readlink returned.
ssize_t as_the_node(int dirfd, const char *path, char *buffer, std::size_t size, ssize_t length)
{
    char text[PATH_MAX];
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text || static_cast<std::size_t>(length) >= size) {
        return length;  // not a bus descriptor's text, or cut already
    }
    std::memcpy(text, buffer, static_cast<std::size_t>(length));
    text[length] = '\0';
    if (!bus_path_is_bus_link(dirfd, path, text)) {
        return length;
    }
    const std::size_t node_length = std::min(sizeof bus_node_path - 1, size);
    std::memcpy(buffer, bus_node_path, node_length);
    return static_cast<ssize_t>(node_length);
}

using ReadlinkatFunction = ssize_t(int, const char *, char *, std::size_t);

ssize_t board_readlinkat(int dirfd, const char *path, char *buffer, std::size_t size)
{
    static void *slot;
    auto *next = reinterpret_cast<ReadlinkatFunction *>(real_libc_lookup(&slot, "readlinkat"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t length = next(dirfd, path, buffer, size);
    const int saved_errno = errno;
    const ssize_t answer = length > 0 ? as_the_node(dirfd, path, buffer, size, length) : length;
    errno = saved_errno;
    return answer;
}

}  // namespace

BOARDSIM_EXPORT ssize_t readlink(const char *path, char *buffer, size_t size) __THROW
{
    return board_readlinkat(AT_FDCWD, path, buffer, size);
}

BOARDSIM_EXPORT ssize_t readlinkat(int dirfd, const char *path, char *buffer, size_t size) __THROW
{
    return board_readlinkat(dirfd, path, buffer, size);
}

BOARDSIM_EXPORT int scandir(const char *path, struct dirent ***names, int (*filter)(const struct dirent *),
                            int (*compare)(const struct dirent **, const struct dirent **))
{
    static void *slot;
    return board_scandir(path, names, filter, compare, "scandir", &slot);
}

BOARDSIM_EXPORT int scandir64(const char *path, struct dirent64 ***names, int (*filter)(const struct dirent64 *),
                              int (*compare)(const struct dirent64 **, const struct dirent64 **))
{
    static void *slot;
    return board_scandir(path, names, filter, compare, "scandir64", &slot);
}

BOARDSIM_EXPORT int creat(const char *path, mode_t mode)
{
    return board_open(false, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

BOARDSIM_EXPORT int creat64(const char *path, mode_t mode)
{
    return board_open(false, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, mode);
}

BOARDSIM_EXPORT FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    static void *slot;
    return board_freopen(path, mode, stream, "freopen", &slot);
}

BOARDSIM_EXPORT FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    static void *slot;
    return board_freopen(path, mode, stream, "freopen64", &slot);
}

BOARDSIM_EXPORT int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t *actions, int fd, const char *path,
                                                     int flags, mode_t mode) __THROW
{
    return board_addopen(actions, fd, path, flags, mode);
}

BOARDSIM_EXPORT int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *actions) __THROW
{
    static void *slot;
    auto *next = reinterpret_cast<int (*)(posix_spawn_file_actions_t *)>(real_libc_lookup(&slot, "posix_spawn_file_actions_destroy"));
    close_spawn_opens(actions);
    return next == nullptr ? ENOSYS : next(actions);
}

BOARDSIM_EXPORT DIR *opendir(const char *path)
{
    return board_opendir(path);
}

BOARDSIM_EXPORT int truncate(const char *path, off_t length) __THROW
{
    static void *slot;
    return board_truncate(path, length, "truncate", &slot);
}

BOARDSIM_EXPORT int truncate64(const char *path, off64_t length) __THROW
{
    static void *slot;
    return board_truncate(path, length, "truncate64", &slot);
}

// A handle of the host's node would open it past every path (open_by_handle_at): the node has none.
BOARDSIM_EXPORT int name_to_handle_at(int dirfd, const char *path, struct file_handle *handle, int *mount_id, int flags) __THROW
{
    static void *slot;
    auto *next = reinterpret_cast<int (*)(int, const char *, struct file_handle *, int *, int)>(
        real_libc_lookup(&slot, "name_to_handle_at"));
    const bool follow = (flags & AT_SYMLINK_FOLLOW) != 0;
    if (path != nullptr && path[0] != '\0' && bus_path_resolve(dirfd, path, follow) != BusPath::elsewhere) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(dirfd, path, handle, mount_id, flags);
}
