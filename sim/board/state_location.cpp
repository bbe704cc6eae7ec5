// The default state file's directory: the user's runtime directory when it is private, else a private
// directory of boardsim's own under the temporary directory.
#include "board/state_location.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *runtime_dir_variable = "XDG_RUNTIME_DIR";
constexpr const char *temporary_dir_variable = "TMPDIR";
constexpr const char *default_temporary_dir = "/tmp";
constexpr const char *state_file_name = "boardsim.state";
constexpr mode_t private_dir_mode = S_IRWXU;
constexpr mode_t group_and_other_access = S_IRWXG | S_IRWXO;
// Used only to print the mode in a message; the set-user-ID, set-group-ID and sticky bits are
// shown too, but the check does not look at them.
constexpr mode_t permission_bits = 07777;
constexpr std::size_t max_uid_digits = 10;  // 4294967295

__attribute__((format(printf, 3, 4))) void describe(char *problem, std::size_t size, const char *format, ...)
{
    // A null problem makes a check silent, which board_private_dir uses when it only tries the
    // runtime directory.
    if (problem == nullptr || size == 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(problem, size, format, arguments);
    va_end(arguments);
}

// 0 when dir is a directory itself (not a symbolic link to one), owned by this user and closed to group
// and others; else a negative errno, described in problem.
int check_private_dir(const char *dir, char *problem, std::size_t size)
{
    struct stat status = {};
    if (lstat(dir, &status) != 0) {
        // Saved before describe, since formatting the message may change errno.
        const int error_number = errno;
        describe(problem, size, "cannot check the state directory %s: %s", dir, std::strerror(error_number));
        return -error_number;
    }
    // lstat reports the link itself, so S_ISDIR would refuse it too; testing for a link first
    // gives it its own message and ELOOP.
    if (S_ISLNK(status.st_mode)) {
        describe(problem, size, "the state directory %s is a symbolic link", dir);
        return -ELOOP;
    }
    if (!S_ISDIR(status.st_mode)) {
        describe(problem, size, "the state directory %s is not a directory", dir);
        return -ENOTDIR;
    }
    if (status.st_uid != geteuid()) {
        describe(problem, size, "the state directory %s belongs to uid %u, not to this user (uid %u)", dir,
                 static_cast<unsigned>(status.st_uid), static_cast<unsigned>(geteuid()));
        return -EPERM;
    }
    // Mode 0750 leaves 0050 after the mask and is refused; 0700 leaves 0 and passes.
    if ((status.st_mode & group_and_other_access) != 0) {
        describe(problem, size, "the state directory %s has mode %04o; it must be 0700, closed to group and others", dir,
                 static_cast<unsigned>(status.st_mode & permission_bits));
        return -EACCES;
    }
    return 0;
}

bool is_absolute(const char *path)
{
    // An unset variable (null), an empty one and a relative path all fail here, so the directory
    // never depends on the working directory.
    return path != nullptr && path[0] == '/';
}

// path = dir/name; -ENAMETOOLONG when it does not fit.
int join(char *path, std::size_t size, const char *dir, const char *name, char *problem, std::size_t problem_size)
{
    const int length = std::snprintf(path, size, "%s/%s", dir, name);
    // snprintf returns the length without the terminator, so a length equal to size is already cut
    // off: /tmp/boardsim-1000 has 18 characters and needs a size of 19.
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
        describe(problem, problem_size, "the state directory %s: path too long", dir);
        return -ENAMETOOLONG;
    }
    return 0;
}

}  // namespace

int board_private_dir(char *path, std::size_t size, char *problem, std::size_t problem_size)
{
    const char *runtime_dir = std::getenv(runtime_dir_variable);
    // A runtime directory that fails the check is no error: its reason is dropped and the
    // temporary directory is used instead. One that passes but does not fit in path ends the call.
    if (is_absolute(runtime_dir) && check_private_dir(runtime_dir, nullptr, 0) == 0) {
        const int length = std::snprintf(path, size, "%s", runtime_dir);
        if (length < 0 || static_cast<std::size_t>(length) >= size) {
            describe(problem, problem_size, "the state directory %s: path too long", runtime_dir);
            return -ENAMETOOLONG;
        }
        return 0;
    }
    const char *temporary_dir = std::getenv(temporary_dir_variable);
    if (!is_absolute(temporary_dir)) {
        temporary_dir = default_temporary_dir;
    }
    // sizeof counts the literal's terminator, so this is 10 + 10 = 20 bytes, enough for the
    // longest uid.
    char own_dir_name[sizeof "boardsim-" + max_uid_digits];
    std::snprintf(own_dir_name, sizeof own_dir_name, "boardsim-%u", static_cast<unsigned>(geteuid()));
    const int result = join(path, size, temporary_dir, own_dir_name, problem, problem_size);
    if (result != 0) {
        return result;
    }
    // EEXIST is accepted because an earlier run or another process may have made the directory;
    // whatever stands there must still pass the check below.
    if (mkdir(path, private_dir_mode) != 0 && errno != EEXIST) {
        const int error_number = errno;
        describe(problem, problem_size, "cannot create the state directory %s: %s", path, std::strerror(error_number));
        return -error_number;
    }
    return check_private_dir(path, problem, problem_size);
}

int board_state_default_path(char *path, std::size_t size, char *problem, std::size_t problem_size)
{
    // The directory's path is built in path itself (no second PATH_MAX buffer on a small thread stack),
    // then the file's name is added to it.
    const int result = board_private_dir(path, size, problem, problem_size);
    if (result != 0) {
        return result;
    }
    const std::size_t dir_length = std::strlen(path);
    // On success the directory and its terminator fit in path, so at least one byte is left here.
    // With /run/user/1000 (14 characters) and size 29, 15 bytes remain, too few for the 15
    // characters of /boardsim.state and a terminator.
    const int added = std::snprintf(path + dir_length, size - dir_length, "/%s", state_file_name);
    if (added < 0 || static_cast<std::size_t>(added) >= size - dir_length) {
        // The precision stops the message at the directory, as path now also holds the cut-off
        // file name.
        describe(problem, problem_size, "the state directory %.*s: path too long", static_cast<int>(dir_length), path);
        return -ENAMETOOLONG;
    }
    return 0;
}
