// The state's shared memory segment: found by the id and token in the state file, checked, or made.
#include "board/board_state_segment.h"

#include "board/board_lock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr int segment_mode = 0600;
constexpr int pid_shift = 32;

// flock, again after a signal.
int lock_file(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return -errno;
        }
    }
    return 0;
}

// What shmat returns when it fails.
bool attach_failed(const void *attached)
{
    return attached == reinterpret_cast<const void *>(-1);  // NOLINT(performance-no-int-to-ptr): shmat's (void *) -1
}

bool read_whole(int fd, BoardState *copy)
{
    return pread(fd, copy, sizeof *copy, 0) == static_cast<ssize_t>(sizeof *copy);
}

bool write_whole(int fd, const BoardState &copy)
{
    return pwrite(fd, &copy, sizeof copy, 0) == static_cast<ssize_t>(sizeof copy);
}

// A token for a new segment, never 0 (a file that names none).
std::uint64_t new_token(void)
{
    std::uint64_t token = 0;
    if (getrandom(&token, sizeof token, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof token)) {
        struct timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        token = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << pid_shift);
    }
    return token != 0 ? token : 1;
}

// The segment that saved names, when it is still there and is the one named: this user's, of this
// layout's size, with the same token. An id can be reused by a segment made after a reboot.
BoardState *attach_named(const BoardState &saved)
{
    if (saved.segment_token == 0) {
        return nullptr;
    }
    void *attached = shmat(saved.segment_id, nullptr, 0);
    if (attach_failed(attached)) {
        return nullptr;
    }
    auto *segment = static_cast<BoardState *>(attached);
    struct shmid_ds info = {};
    if (shmctl(saved.segment_id, IPC_STAT, &info) == 0 && info.shm_segsz == sizeof(BoardState) &&
        info.shm_perm.uid == geteuid() && segment->magic == BOARD_STATE_MAGIC &&
        __atomic_load_n(&segment->segment_token, __ATOMIC_ACQUIRE) == saved.segment_token) {
        return segment;
    }
    shmdt(attached);
    return nullptr;
}

// A new segment holding saved, named in the file at fd; nullptr with *error_number.
BoardState *make_segment(int fd, const BoardState &saved, int *error_number)
{
    const int id = shmget(IPC_PRIVATE, sizeof(BoardState), IPC_CREAT | IPC_EXCL | segment_mode);
    if (id < 0) {
        *error_number = errno;
        return nullptr;
    }
    void *attached = shmat(id, nullptr, 0);
    *error_number = attach_failed(attached) ? errno : 0;
    // Freed by the kernel once its last process has detached; attachable by id until then.
    shmctl(id, IPC_RMID, nullptr);
    if (*error_number != 0) {
        return nullptr;
    }
    auto *segment = static_cast<BoardState *>(attached);
    std::memcpy(segment, &saved, sizeof saved);
    // Nobody holds the lock of a new segment, whatever the saved copy's word says.
    board_lock_init(&segment->lock);
    segment->segment_id = id;
    segment->segment_token = new_token();
    if (!write_whole(fd, *segment)) {
        *error_number = errno != 0 ? errno : EIO;
        shmdt(attached);
        return nullptr;
    }
    return segment;
}

}  // namespace

BoardState *board_segment_attach(int fd, int *error_number)
{
    *error_number = 0;
    const int locked = lock_file(fd, LOCK_EX);
    if (locked != 0) {
        *error_number = -locked;
        return nullptr;
    }
    BoardState saved = {};
    BoardState *segment = nullptr;
    if (!read_whole(fd, &saved)) {
        *error_number = EIO;
    } else {
        segment = attach_named(saved);
        if (segment == nullptr) {
            segment = make_segment(fd, saved, error_number);
        }
    }
    lock_file(fd, LOCK_UN);
    return segment;
}

int board_segment_save(int fd, const BoardState &copy)
{
    const int locked = lock_file(fd, LOCK_EX);
    if (locked != 0) {
        return locked;
    }
    std::uint64_t named = 0;
    const auto token_at = static_cast<off_t>(offsetof(BoardState, segment_token));
    const bool named_read = pread(fd, &named, sizeof named, token_at) == static_cast<ssize_t>(sizeof named);
    const bool saved = named_read && (named != copy.segment_token || write_whole(fd, copy));
    const int status = saved ? 0 : -EIO;
    lock_file(fd, LOCK_UN);
    return status;
}
