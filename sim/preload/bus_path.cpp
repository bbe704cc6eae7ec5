// The walk asks the kernel about every component but the device itself: the directory part of a name
// i2c-1 is compared with /dev by its device and inode (the kernel resolves that part, links, ".." and
// magic links of /proc included), and a last component that is a link is read and followed here, as
// the kernel would, so that a link to the device is found even where the host has no /dev/i2c-1.
// A path that is neither named i2c-1 nor a link costs one readlinkat.
#include "preload/bus_path.h"

#include "board/real_libc.h"
#include "preload/bus_file.h"
#include "preload/host_stat.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char dev_directory[] = "/dev";
constexpr char device_name[] = "i2c-1";
// What /proc/PID/fd/N of a bus descriptor reads as: the anonymous file's name (preload/bus_file.h).
constexpr char bus_file_link[] = "/memfd:i2c-1 (deleted)";
// Symbolic links followed at most, as the kernel's path walk (ELOOP beyond).
constexpr int most_links = 40;
// Paths up to this length are worked on from the stack; longer ones and followed links from a
// mapping of their own, as a thread with a small stack must hold a whole board call.
constexpr std::size_t path_on_stack = 256;

// One path being walked: its text without trailing "/" and "/." and where its last component starts.
struct Walked {
    char *text;
    std::size_t length;
    std::size_t name_start;
    bool trailing;  // a "/" or "/." was taken off: the last component must be a directory
};

// Room for the path being walked and for the text of the link followed next.
struct WalkRoom {
    char current[PATH_MAX];
    char link[PATH_MAX];
};

class WalkMapping {
public:
    WalkMapping() = default;
    ~WalkMapping()
    {
        if (room_ != nullptr) {
            munmap(room_, sizeof(WalkRoom));
        }
    }
    WalkMapping(const WalkMapping &) = delete;
    WalkMapping &operator=(const WalkMapping &) = delete;
    // nullptr when no mapping can be made.
    WalkRoom *room(void)
    {
        if (room_ == nullptr) {
            void *mapping = mmap(nullptr, sizeof(WalkRoom), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            room_ = mapping == MAP_FAILED ? nullptr : static_cast<WalkRoom *>(mapping);
        }
        return room_;
    }

private:
    WalkRoom *room_ = nullptr;
};

// Takes trailing "/" and "/." off text (in place, never the root's own "/") and finds the last name.
Walked split(char *text)
{
    Walked walked{text, std::strlen(text), 0, false};
    for (;;) {
        if (walked.length > 1 && text[walked.length - 1] == '/') {
            --walked.length;
        } else if (walked.length >= 2 && text[walked.length - 1] == '.' && text[walked.length - 2] == '/') {
            walked.length -= 1;  // leaves the "/", which the next round takes off
        } else {
            break;
        }
        walked.trailing = true;
    }
    text[walked.length] = '\0';
    walked.name_start = walked.length;
    while (walked.name_start > 0 && text[walked.name_start - 1] != '/') {
        --walked.name_start;
    }
    return walked;
}

// Whether the walked path's directory part, taken from dirfd, is /dev itself.
bool directory_is_dev(int dirfd, Walked &walked)
{
    struct statx found = {};
    struct statx dev = {};
    const char kept = walked.text[walked.name_start];
    walked.text[walked.name_start] = '\0';
    const bool in_dev = host_statx(dirfd, walked.name_start == 0 ? "." : walked.text, 0, STATX_INO, &found) == 0 &&
                        host_statx(AT_FDCWD, dev_directory, 0, STATX_INO, &dev) == 0 && host_same_file(found, dev);
    walked.text[walked.name_start] = kept;
    return in_dev;
}

bool names_the_device(int dirfd, Walked &walked)
{
    return std::strcmp(walked.text + walked.name_start, device_name) == 0 && directory_is_dev(dirfd, walked);
}

// Whether the magic link at path (whose text reads as a bus descriptor's) is one: opened, which
// only reopens the board's own anonymous file, and asked.
bool reopens_bus_file(int dirfd, const char *path)
{
    const int fd = real_openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    BusClient client = {};
    const bool bus = bus_file_maybe(fd) && bus_file_load(fd, &client);
    real_close(fd);
    return bus;
}

// The path that the link's text stands for, written into next: the text itself when absolute, else
// relative to the link's directory; a trailing "/" is kept. False when it does not fit.
bool followed(const Walked &walked, const char *link, char (&next)[PATH_MAX])
{
    const std::size_t directory_length = link[0] == '/' ? 0 : walked.name_start;
    const std::size_t link_length = std::strlen(link);
    const std::size_t trailing_length = walked.trailing ? 1 : 0;
    if (directory_length + link_length + trailing_length >= PATH_MAX) {
        return false;
    }
    std::memmove(next, walked.text, directory_length);
    std::memcpy(next + directory_length, link, link_length);
    if (walked.trailing) {
        next[directory_length + link_length] = '/';
    }
    next[directory_length + link_length + trailing_length] = '\0';
    return true;
}

BusPath found(const Walked &walked)
{
    return walked.trailing ? BusPath::not_directory : BusPath::device;
}

// One step of the walk: the answer when the path's end is known, else (elsewhere with *more set) the
// link's target written back into room->current.
BusPath step(int dirfd, Walked &walked, bool follow_last, WalkMapping &mapping, bool *more)
{
    *more = false;
    if (names_the_device(dirfd, walked)) {
        return found(walked);
    }
    if (walked.length == 0 || (!follow_last && !walked.trailing)) {
        return BusPath::elsewhere;
    }
    // The kernel's own readlinkat, past the preload's, which shows a bus descriptor as the node. Most
    // paths are no link at all: they are asked with a buffer on the stack, and only a link found takes
    // the mapping.
    char short_link[path_on_stack];
    auto length = static_cast<ssize_t>(syscall(SYS_readlinkat, dirfd, walked.text, short_link, sizeof short_link));
    if (length <= 0) {
        return BusPath::elsewhere;  // not a link, or nothing there
    }
    WalkRoom *room = mapping.room();
    if (room == nullptr) {
        return BusPath::elsewhere;
    }
    if (static_cast<std::size_t>(length) < sizeof short_link) {
        std::memcpy(room->link, short_link, static_cast<std::size_t>(length));
    } else {
        length = static_cast<ssize_t>(syscall(SYS_readlinkat, dirfd, walked.text, room->link, sizeof room->link - 1));
        if (length <= 0) {
            return BusPath::elsewhere;
        }
    }
    room->link[length] = '\0';
    if (bus_path_is_bus_link(dirfd, walked.text, room->link)) {
        return found(walked);
    }
    *more = followed(walked, room->link, room->current);
    return BusPath::elsewhere;
}

}  // namespace

bool bus_path_is_bus_link(int dirfd, const char *path, const char *text)
{
    return std::strcmp(text, bus_file_link) == 0 && reopens_bus_file(dirfd, path);
}

BusPath bus_path_resolve(int dirfd, const char *path, bool follow_last)
{
    const std::size_t length = std::strlen(path);
    char small[path_on_stack];
    WalkMapping mapping;
    char *text = small;
    if (length >= sizeof small) {
        WalkRoom *room = mapping.room();
        if (room == nullptr || length >= sizeof room->current) {
            return BusPath::elsewhere;
        }
        text = room->current;
    }
    std::memcpy(text, path, length + 1);
    const int saved_errno = errno;
    BusPath answer = BusPath::elsewhere;
    bool more = true;
    for (int links = 0; more && links <= most_links; ++links) {
        Walked walked = split(text);
        answer = step(dirfd, walked, follow_last, mapping, &more);
        text = more ? mapping.room()->current : text;
    }
    errno = saved_errno;
    return answer;
}
