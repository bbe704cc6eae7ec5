// path_probe: reaches a path through one of the C library's doors and prints one line of what came
// back, so the board tests can walk every door that takes a path.
//   open DOOR PATH    DOOR: open open64 openat openat64 openat-dir creat creat64 fopen fopen64 freopen
//                     freopen64 spawn-addopen; prints "DOOR ok 1c" when the descriptor is the board's
//                     bus (the clock chip's control register read through it), or "DOOR ERRNO"
//   flags FLAGS PATH  open with a comma list of rdwr, direct, nofollow, path; "ok" or the errno
//   stat DOOR PATH    DOOR: stat lstat stat64 lstat64 fstatat statx xstat lxstat fstat (of an open)
//                     fstat-path (of an O_PATH open); prints "DOOR TYPE MAJOR,MINOR UID:GID MODE"
//   access DOOR PATH MODE   DOOR: access faccessat euidaccess eaccess; MODE a comma list of f r w x
//   exec DOOR PATH    DOOR: execve execveat execveat-empty (of an O_PATH open) fexecve; the errno
//   list PATH         opendir and every name in it but . and .., sorted
//   scandir PATH      the same through scandir64
//   truncate PATH     handle PATH (name_to_handle_at)
//   reopen PATH       the bus bound to 0x68, then /proc/self/fd/N opened O_RDWR and read unbound
//   fdlink PATH       what /proc/self/fd/N of an open of PATH reads as
//   put DOOR PATH TEXT  DOOR: pwrite (at offset 5) writev (TEXT in two segments); "DOOR N" or the errno
//   use FD            (a spawned child) reads the control register through FD
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int rtc_address = 0x68;
constexpr unsigned char control_register = 0x0e;
constexpr int spawned_fd = 7;

void print_errno(const std::string &door)
{
    std::printf("%s %s\n", door.c_str(), strerrorname_np(errno));
}

// The clock chip's control register through fd, as hex, or the errno of the step that failed.
std::string control_through(int fd)
{
    unsigned char value = 0;
    if (ioctl(fd, I2C_SLAVE, rtc_address) != 0 || write(fd, &control_register, 1) != 1 || read(fd, &value, 1) != 1) {
        return strerrorname_np(errno);
    }
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

int spawn_with_open(const char *path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int added = posix_spawn_file_actions_addopen(&actions, spawned_fd, path, O_RDWR, 0);
    if (added != 0) {
        posix_spawn_file_actions_destroy(&actions);
        errno = added;
        return -1;
    }
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string fd_text = std::to_string(spawned_fd);
    char *argv[] = {self, const_cast<char *>("use"), const_cast<char *>(fd_text.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = length > 0 ? posix_spawn(&child, self, &actions, nullptr, argv, environ) : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child) {
        errno = spawned != 0 ? spawned : ECHILD;
        return -1;
    }
    return 0;  // the child printed its own line
}

int open_door(const std::string &door, const char *path, FILE **stream)
{
    if (door == "open") return open(path, O_RDWR);
    if (door == "open64") return open64(path, O_RDWR);
    if (door == "openat") return openat(AT_FDCWD, path, O_RDWR);
    if (door == "openat64") return openat64(AT_FDCWD, path, O_RDWR);
    if (door == "openat-dir") {
        std::string directory(path);
        const auto slash = directory.rfind('/');
        const int dirfd = open(slash == 0 ? "/" : directory.substr(0, slash).c_str(), O_PATH | O_DIRECTORY);
        const int fd = openat(dirfd, directory.substr(slash + 1).c_str(), O_RDWR);
        close(dirfd);
        return fd;
    }
    if (door == "creat") return creat(path, 0600);
    if (door == "creat64") return creat64(path, 0600);
    if (door == "fopen" || door == "fopen64") {
        *stream = door == "fopen" ? fopen(path, "r+") : fopen64(path, "r+");
    } else if (door == "freopen" || door == "freopen64") {
        FILE *first = fopen("/dev/null", "r");
        *stream = door == "freopen" ? freopen(path, "r+", first) : freopen64(path, "r+", first);
    }
    return *stream == nullptr ? -1 : fileno(*stream);
}

void open_command(const std::string &door, const char *path)
{
    if (door == "spawn-addopen") {
        if (spawn_with_open(path) != 0) print_errno(door);
        return;
    }
    FILE *stream = nullptr;
    const int fd = open_door(door, path, &stream);
    if (fd < 0) {
        print_errno(door);
        return;
    }
    // creat opens write-only: a write-only bus descriptor cannot read, which the line shows.
    std::printf("%s ok %s\n", door.c_str(), control_through(fd).c_str());
    if (stream != nullptr) fclose(stream);
    else close(fd);
}

int flag_word(const std::string &word)
{
    if (word == "rdwr") return O_RDWR;
    if (word == "direct") return O_DIRECT;
    if (word == "nofollow") return O_NOFOLLOW;
    if (word == "path") return O_PATH;
    return 0;
}

void flags_command(const std::string &words, const char *path)
{
    int flags = 0;
    for (size_t from = 0; from <= words.size();) {
        const size_t comma = std::min(words.find(',', from), words.size());
        flags |= flag_word(words.substr(from, comma - from));
        from = comma + 1;
    }
    const int fd = open(path, flags);
    if (fd < 0) print_errno("flags");
    else std::printf("flags ok\n");
}

const char *type_of(mode_t mode)
{
    return S_ISCHR(mode) ? "chr" : S_ISREG(mode) ? "reg" : S_ISDIR(mode) ? "dir" : S_ISLNK(mode) ? "lnk" : "other";
}

void print_stat(const std::string &door, mode_t mode, unsigned rdev_major, unsigned rdev_minor, uid_t uid, gid_t gid)
{
    std::printf("%s %s %u,%u %u:%u %04o\n", door.c_str(), type_of(mode), rdev_major, rdev_minor, static_cast<unsigned>(uid),
                static_cast<unsigned>(gid), static_cast<unsigned>(mode & 07777));
}

// The forms of C libraries before 2.33, found as a program built then finds them: by name.
int old_stat(const char *name, const char *path, struct stat *record)
{
    auto *function = reinterpret_cast<int (*)(int, const char *, struct stat *)>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return function(1, path, record);
}

int stat_door(const std::string &door, const char *path, struct stat *record)
{
    if (door == "stat") return stat(path, record);
    if (door == "lstat") return lstat(path, record);
    if (door == "fstatat") return fstatat(AT_FDCWD, path, record, 0);
    if (door == "xstat") return old_stat("__xstat", path, record);
    if (door == "lxstat") return old_stat("__lxstat", path, record);
    if (door == "fstat" || door == "fstat-path") {
        const int fd = open(path, door == "fstat" ? O_RDWR : O_PATH);
        const int result = fd < 0 ? -1 : fstat(fd, record);
        const int saved = errno;
        if (fd >= 0) close(fd);
        errno = saved;
        return result;
    }
    struct stat64 wide = {};
    const int result = door == "stat64" ? stat64(path, &wide) : lstat64(path, &wide);
    record->st_mode = wide.st_mode;
    record->st_rdev = wide.st_rdev;
    record->st_uid = wide.st_uid;
    record->st_gid = wide.st_gid;
    return result;
}

void stat_command(const std::string &door, const char *path)
{
    if (door == "statx") {
        struct statx record = {};
        if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &record) != 0) print_errno(door);
        else print_stat(door, record.stx_mode, record.stx_rdev_major, record.stx_rdev_minor, record.stx_uid, record.stx_gid);
        return;
    }
    struct stat record = {};
    if (stat_door(door, path, &record) != 0) print_errno(door);
    else print_stat(door, record.st_mode, major(record.st_rdev), minor(record.st_rdev), record.st_uid, record.st_gid);
}

void access_command(const std::string &door, const char *path, const std::string &words)
{
    int mode = 0;
    for (char c : words) mode |= c == 'r' ? R_OK : c == 'w' ? W_OK : c == 'x' ? X_OK : 0;
    const int result = door == "access"       ? access(path, mode)
                       : door == "faccessat"  ? faccessat(AT_FDCWD, path, mode, 0)
                       : door == "euidaccess" ? euidaccess(path, mode)
                                              : eaccess(path, mode);
    if (result != 0) print_errno(door);
    else std::printf("%s ok\n", door.c_str());
}

void exec_command(const std::string &door, const char *path)
{
    char *argv[] = {const_cast<char *>(path), nullptr};
    const int fd = door == "execveat-empty" || door == "fexecve" ? open(path, O_PATH | O_CLOEXEC) : -1;
    if (door == "execve") execve(path, argv, environ);
    else if (door == "execveat") execveat(AT_FDCWD, path, argv, environ, 0);
    else if (door == "execveat-empty") execveat(fd, "", argv, environ, AT_EMPTY_PATH);
    else if (door == "fexecve") fexecve(fd, argv, environ);
    print_errno(door);
}

void list_command(const char *path)
{
    DIR *directory = opendir(path);
    if (directory == nullptr) {
        print_errno("list");
        return;
    }
    std::vector<std::string> names;
    // readdir64: a 32-bit program's readdir fails with EOVERFLOW on a file system of 64-bit inodes.
    while (const dirent64 *entry = readdir64(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    std::printf("list");
    for (const auto &name : names) std::printf(" %s", name.c_str());
    std::printf("\n");
}

int named_entry(const dirent64 *entry)
{
    return std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
}

void scandir_command(const char *path)
{
    // scandir64: a 32-bit program's scandir fails with EOVERFLOW on a file system of 64-bit inodes.
    dirent64 **entries = nullptr;
    const int count = scandir64(path, &entries, named_entry, alphasort64);
    if (count < 0) {
        print_errno("scandir");
        return;
    }
    std::printf("scandir");
    for (int i = 0; i < count; ++i) {
        std::printf(" %s", entries[i]->d_name);
        std::free(entries[i]);
    }
    std::free(entries);
    std::printf("\n");
}

void handle_command(const char *path)
{
    alignas(struct file_handle) char room[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
    auto *handle = reinterpret_cast<struct file_handle *>(room);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (name_to_handle_at(AT_FDCWD, path, handle, &mount_id, AT_SYMLINK_FOLLOW) != 0) print_errno("handle");
    else std::printf("handle ok\n");
}

// A reopen is a client of its own: unbound (address 0), while the first stays bound to the clock.
void reopen_command(const char *path)
{
    const int first = open(path, O_RDWR);
    if (first < 0 || ioctl(first, I2C_SLAVE, rtc_address) != 0) {
        print_errno("reopen");
        return;
    }
    const std::string again = "/proc/self/fd/" + std::to_string(first);
    const int second = open(again.c_str(), O_RDWR);
    if (second < 0) {
        print_errno("reopen");
        return;
    }
    unsigned char value = 0;
    const ssize_t unbound = read(second, &value, 1);
    std::printf("reopen second %s, first %s\n", unbound < 0 ? strerrorname_np(errno) : "read",
                control_through(first).c_str());
}

void fdlink_command(const char *path)
{
    const int fd = open(path, O_RDWR);
    char text[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = fd < 0 ? -1 : readlink(link.c_str(), text, sizeof text - 1);
    if (length < 0) {
        print_errno("fdlink");
        return;
    }
    text[length] = '\0';  // readlink ends nothing
    std::printf("fdlink %s\n", text);
}

void put_command(const std::string &door, const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY);
    if (fd < 0) {
        print_errno(door);
        return;
    }
    constexpr off_t somewhere = 5;  // sysfs gives a store no position: any offset is the same
    const std::size_t half = text.size() / 2;
    char first[PATH_MAX] = {};
    text.copy(first, half);
    struct iovec segments[] = {{first, half}, {const_cast<char *>(text.data() + half), text.size() - half}};
    const ssize_t written = door == "pwrite" ? pwrite(fd, text.data(), text.size(), somewhere) : writev(fd, segments, 2);
    if (written < 0) print_errno(door);
    else std::printf("%s %zd\n", door.c_str(), written);
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "use" && argc == 3) {
        std::printf("spawn-addopen ok %s\n", control_through(std::atoi(argv[2])).c_str());
    } else if (argc == 4 && command == "open") {
        open_command(argv[2], argv[3]);
    } else if (argc == 4 && command == "flags") {
        flags_command(argv[2], argv[3]);
    } else if (argc == 4 && command == "stat") {
        stat_command(argv[2], argv[3]);
    } else if (argc == 5 && command == "access") {
        access_command(argv[2], argv[3], argv[4]);
    } else if (argc == 4 && command == "exec") {
        exec_command(argv[2], argv[3]);
    } else if (argc == 3 && command == "list") {
        list_command(argv[2]);
    } else if (argc == 3 && command == "fdlink") {
        fdlink_command(argv[2]);
    } else if (argc == 3 && command == "scandir") {
        scandir_command(argv[2]);
    } else if (argc == 3 && command == "truncate") {
        if (truncate(argv[2], 0) != 0) print_errno("truncate");
        else std::printf("truncate ok\n");
    } else if (argc == 3 && command == "handle") {
        handle_command(argv[2]);
    } else if (argc == 5 && command == "put") {
        put_command(argv[2], argv[3], argv[4]);
    } else if (argc == 3 && command == "reopen") {
        reopen_command(argv[2]);
    } else {
        std::fprintf(stderr, "usage: path_probe open|flags|stat|access|exec|list|truncate|handle|reopen ...\n");
        return 2;
    }
    return 0;
}
