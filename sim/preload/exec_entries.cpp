// The C library's ways to start a program, replaced so that what a program on the board starts is on
// the board too (preload/exec_guard.h): execve, execv, execvp, execvpe, execl, execle, execlp,
// fexecve, execveat, posix_spawn and posix_spawnp. Each checks the program, hands on the board's environment and
// then calls the C library's own, which searches PATH and runs scripts as always.
#include "preload/board_sleep.h"
#include "preload/exec_guard.h"
#include "preload/host_stat.h"

#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdarg>
#include <cstdio>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#define BOARDSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char proc_fd_directory[] = "/proc/self/fd/";

using ExecFunction = int(const char *, char *const[], char *const[]);
using ExecAtFunction = int(int, const char *, char *const[], char *const[], int);
using SpawnFunction = int(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                          char *const[], char *const[]);

// The C library's own call of that name with the board's environment: -1 and errno when it fails.
int exec_with_board(const char *name, void **slot, const char *file, char *const argv[], char *const envp[], bool search)
{
    const int refused = exec_guard_check(file, search);
    if (refused != 0) {
        errno = -refused;
        return -1;
    }
    ExecEnvironment environment = {};
    const int made = exec_guard_environment(envp, &environment);
    if (made != 0) {
        errno = -made;
        return -1;
    }
    auto *function = reinterpret_cast<ExecFunction *>(real_libc_lookup(slot, name));
    board_sleep_share_clock();  // the sleeps so far, which the new program would not share
    if (function == nullptr) {
        errno = ENOSYS;
    } else {
        function(file, argv, environment.envp);
    }
    exec_guard_release(&environment);
    return -1;
}

int spawn_with_board(const char *name, void **slot, pid_t *pid, const char *file,
                     const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attributes,
                     char *const argv[], char *const envp[], bool search)
{
    const int refused = exec_guard_check(file, search);
    if (refused != 0) {
        return -refused;  // posix_spawn returns the error number itself
    }
    ExecEnvironment environment = {};
    const int made = exec_guard_environment(envp, &environment);
    if (made != 0) {
        return -made;
    }
    auto *function = reinterpret_cast<SpawnFunction *>(real_libc_lookup(slot, name));
    board_sleep_share_clock();  // so that the new program's clock starts where this one's is
    const int result = function == nullptr ? ENOSYS : function(pid, file, actions, attributes, argv, environment.envp);
    exec_guard_release(&environment);
    return result;
}

// The program that execveat (and fexecve, which is execveat of a descriptor) starts, as a path that the
// checks can open: the descriptor itself through /proc/self/fd, or the path from it.
struct ExecPath {
    char text[PATH_MAX];
};

// False when no check applies: a link that AT_SYMLINK_NOFOLLOW refuses (ELOOP), or a path too long,
// which the kernel fails by itself.
bool exec_at_path(int dirfd, const char *path, int flags, ExecPath *checked)
{
    const bool descriptor = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
    int length = 0;
    if (descriptor) {
        length = std::snprintf(checked->text, sizeof checked->text, "%s%d", proc_fd_directory, dirfd);
    } else if (path[0] == '/' || dirfd == AT_FDCWD) {
        length = std::snprintf(checked->text, sizeof checked->text, "%s", path);
    } else {
        length = std::snprintf(checked->text, sizeof checked->text, "%s%d/%s", proc_fd_directory, dirfd, path);
    }
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof checked->text) {
        return false;
    }
    struct statx found = {};
    const bool refused_link = (flags & AT_SYMLINK_NOFOLLOW) != 0 && !descriptor &&
                              host_statx(AT_FDCWD, checked->text, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &found) == 0 &&
                              S_ISLNK(found.stx_mode);
    return !refused_link;
}

int exec_at_with_board(int dirfd, const char *path, char *const argv[], char *const envp[], int flags);

// The arguments of execl and its kin as an argv, in a mapping of its own (none of the heap); with
// envp_out, the environment that follows the terminating null (execle).
struct ListArguments {
    char **argv;
    std::size_t size;
};

bool list_arguments(const char *first, va_list arguments, char *const **envp_out, ListArguments *list)
{
    va_list counting;
    va_copy(counting, arguments);
    std::size_t count = 1;
    while (va_arg(counting, char *) != nullptr) {
        ++count;
    }
    va_end(counting);
    list->size = (count + 1) * sizeof(char *);
    void *mapping = mmap(nullptr, list->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        errno = ENOMEM;
        return false;
    }
    list->argv = static_cast<char **>(mapping);
    list->argv[0] = const_cast<char *>(first);
    for (std::size_t i = 1; i <= count; ++i) {
        list->argv[i] = va_arg(arguments, char *);  // the last one is the terminating null
    }
    if (envp_out != nullptr) {
        *envp_out = va_arg(arguments, char *const *);
    }
    return true;
}

void release_list(const ListArguments &list)
{
    const int saved_errno = errno;
    munmap(list.argv, list.size);
    errno = saved_errno;
}

}  // namespace

BOARDSIM_EXPORT int execve(const char *path, char *const argv[], char *const envp[]) __THROW
{
    static void *slot;
    return exec_with_board("execve", &slot, path, argv, envp, false);
}

BOARDSIM_EXPORT int execv(const char *path, char *const argv[]) __THROW
{
    static void *slot;
    return exec_with_board("execve", &slot, path, argv, environ, false);
}

BOARDSIM_EXPORT int execvpe(const char *file, char *const argv[], char *const envp[]) __THROW
{
    static void *slot;
    return exec_with_board("execvpe", &slot, file, argv, envp, true);
}

BOARDSIM_EXPORT int execvp(const char *file, char *const argv[]) __THROW
{
    static void *slot;
    return exec_with_board("execvpe", &slot, file, argv, environ, true);
}

BOARDSIM_EXPORT int execl(const char *path, const char *arg, ...) __THROW
{
    ListArguments list = {};
    va_list arguments;
    va_start(arguments, arg);
    const bool listed = list_arguments(arg, arguments, nullptr, &list);
    va_end(arguments);
    if (!listed) {
        return -1;
    }
    static void *slot;
    exec_with_board("execve", &slot, path, list.argv, environ, false);
    release_list(list);
    return -1;
}

BOARDSIM_EXPORT int execle(const char *path, const char *arg, ...) __THROW
{
    ListArguments list = {};
    char *const *envp = nullptr;
    va_list arguments;
    va_start(arguments, arg);
    const bool listed = list_arguments(arg, arguments, &envp, &list);
    va_end(arguments);
    if (!listed) {
        return -1;
    }
    static void *slot;
    exec_with_board("execve", &slot, path, list.argv, envp, false);
    release_list(list);
    return -1;
}

BOARDSIM_EXPORT int execlp(const char *file, const char *arg, ...) __THROW
{
    ListArguments list = {};
    va_list arguments;
    va_start(arguments, arg);
    const bool listed = list_arguments(arg, arguments, nullptr, &list);
    va_end(arguments);
    if (!listed) {
        return -1;
    }
    static void *slot;
    exec_with_board("execvpe", &slot, file, list.argv, environ, true);
    release_list(list);
    return -1;
}

BOARDSIM_EXPORT int fexecve(int fd, char *const argv[], char *const envp[]) __THROW
{
    return execveat(fd, "", argv, envp, AT_EMPTY_PATH);
}

BOARDSIM_EXPORT int execveat(int dirfd, const char *path, char *const argv[], char *const envp[], int flags) __THROW
{
    return exec_at_with_board(dirfd, path, argv, envp, flags);
}

namespace {

int exec_at_with_board(int dirfd, const char *path, char *const argv[], char *const envp[], int flags)
{
    ExecPath checked = {};
    if (path != nullptr && exec_at_path(dirfd, path, flags, &checked)) {
        const int refused = exec_guard_check(checked.text, false);
        if (refused != 0) {
            errno = -refused;
            return -1;
        }
    }
    ExecEnvironment environment = {};
    const int made = exec_guard_environment(envp, &environment);
    if (made != 0) {
        errno = -made;
        return -1;
    }
    static void *slot;
    auto *function = reinterpret_cast<ExecAtFunction *>(real_libc_lookup(&slot, "execveat"));
    board_sleep_share_clock();
    if (function == nullptr) {
        errno = ENOSYS;
    } else {
        function(dirfd, path, argv, environment.envp, flags);
    }
    exec_guard_release(&environment);
    return -1;
}

}  // namespace

BOARDSIM_EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                                const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    static void *slot;
    return spawn_with_board("posix_spawn", &slot, pid, path, actions, attributes, argv, envp, false);
}

BOARDSIM_EXPORT int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                                 const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    static void *slot;
    return spawn_with_board("posix_spawnp", &slot, pid, file, actions, attributes, argv, envp, true);
}

namespace {

__attribute__((constructor)) void remember_the_board(void)
{
    exec_guard_remember();
}

}  // namespace
