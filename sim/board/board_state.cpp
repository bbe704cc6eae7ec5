// Creation and checking of the board's state file, the board attached from it and saved into it, and
// its per-transfer lock.
#include "board/board_state.h"

#include "board/board_lock.h"
#include "board/board_state_segment.h"
#include "board/own_file.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr mode_t state_file_mode = 0644;
constexpr char temporary_suffix[] = ".XXXXXX";

// The leading fields that every layout version keeps, so another version can be recognised.
struct BoardStateHeader {
    std::uint64_t magic;
    std::uint32_t layout_version;
    std::uint32_t size;
};

BoardStateResult result_of(BoardStateStatus status, int error_number)
{
    return BoardStateResult{status, error_number, 0, 0};
}

void power_on_state(BoardState *state, std::int64_t power_on_ns)
{
    std::memset(state, 0, sizeof *state);
    state->magic = BOARD_STATE_MAGIC;
    state->layout_version = BOARD_STATE_LAYOUT_VERSION;
    state->size = sizeof(BoardState);
    board_lock_init(&state->lock);  // position-independent: the file carries the unlocked lock as made here
    state->virtual_ns = power_on_ns;
    state->latest_ns = power_on_ns;
    board_chips_power_on(&state->chips, power_on_ns);
    state->end_mark = BOARD_STATE_MAGIC;
}

bool write_all_at_start(int fd, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Builds a board at power-on under a temporary name next to path and puts it in place: link() when
// the file must not exist yet (the first of several racing processes wins, the others use its file),
// rename() when it replaces an old one. Returns 0 or an errno value.
int create_state_file(const char *path, bool replace, std::int64_t power_on_ns)
{
    char temporary[PATH_MAX];
    if (std::snprintf(temporary, sizeof temporary, "%s%s", path, temporary_suffix) >= static_cast<int>(sizeof temporary)) {
        return ENAMETOOLONG;
    }
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        return errno;
    }
    BoardState state = {};
    power_on_state(&state, power_on_ns);
    const bool written = fchmod(fd, state_file_mode) == 0 && write_all_at_start(fd, &state, sizeof state);
    const int write_error = errno;
    real_close(fd);
    if (!written) {
        unlink(temporary);
        return write_error;
    }
    int error_number = 0;
    if (replace) {
        if (rename(temporary, path) != 0) {
            error_number = errno;
            unlink(temporary);
        }
        return error_number;
    }
    // Filesystems without hard links fall back to rename, which may replace a racing twin's file.
    if (link(temporary, path) != 0 && errno != EEXIST) {
        if (rename(temporary, path) == 0) {
            return 0;
        }
        error_number = errno;
    }
    unlink(temporary);
    return error_number;
}

BoardStateResult check_header(int fd, std::int64_t file_size)
{
    BoardStateHeader header = {};
    if (file_size < static_cast<std::int64_t>(sizeof header) ||
        pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.magic != BOARD_STATE_MAGIC) {
        return result_of(BoardStateStatus::not_a_state, 0);
    }
    BoardStateResult result = result_of(BoardStateStatus::ok, 0);
    result.found_version = header.layout_version;
    result.found_size = file_size;
    if (header.layout_version != BOARD_STATE_LAYOUT_VERSION) {
        result.status = BoardStateStatus::wrong_version;
    } else if (file_size != static_cast<std::int64_t>(sizeof(BoardState)) || header.size != sizeof(BoardState)) {
        result.status = BoardStateStatus::wrong_size;
    }
    return result;
}

// Why the state file cannot be used any more (an int, for the atomic operations on it).
enum StateLoss : int { loss_none, loss_removed, loss_cut };

// The mapped file of this process, known by its path and identity (its descriptor is closed once
// mapped, so the program never meets it), for the checks.
char mapped_path[PATH_MAX];
dev_t mapped_device;
ino_t mapped_inode;
int lost = loss_none;
bool loss_reported;
std::int64_t cut_size;
// The attached board.
BoardState *mapped_state;
// A lock that another holds past the adapter's timeout is reported once per process.
bool stuck_reported;

constexpr std::size_t number_text_size = 24;
constexpr std::int64_t ns_per_second = 1000000000;
constexpr std::int64_t check_interval_ns = 1000000;

std::int64_t next_check_ns;
// The board is saved into its file at the end of a process, and during its transfers at most this
// often: a board whose last process was killed (no exit, no save) loses at most the transfers since.
constexpr std::int64_t save_interval_ns = 100000000;
std::int64_t next_save_ns;
bool save_due;

// The decimal digits of value into text; returns their count.
std::size_t decimal(std::int64_t value, char (&text)[number_text_size])
{
    return static_cast<std::size_t>(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value)));
}

// One line on standard error, written in one piece without a buffer the size of a path.
void report_pieces(const char *const *pieces, std::size_t count)
{
    constexpr std::size_t most_pieces = 8;
    struct iovec parts[most_pieces];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < most_pieces; ++i) {
        parts[used++] = iovec{const_cast<char *>(pieces[i]), std::strlen(pieces[i])};
    }
    const int saved_errno = errno;
    const ssize_t written = writev(STDERR_FILENO, parts, static_cast<int>(used));
    (void)written;
    errno = saved_errno;
}

void report_loss(void)
{
    if (__atomic_exchange_n(&loss_reported, true, __ATOMIC_ACQ_REL)) {
        return;
    }
    if (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) == loss_removed) {
        const char *pieces[] = {"boardsim: state file ", mapped_path, " was removed: the bus fails with EIO\n"};
        report_pieces(pieces, sizeof pieces / sizeof pieces[0]);
        return;
    }
    char size[number_text_size];
    char needed[number_text_size];
    decimal(cut_size, size);
    decimal(static_cast<std::int64_t>(sizeof(BoardState)), needed);
    const char *pieces[] = {"boardsim: state file ", mapped_path, " was cut to ", size, " bytes (a board needs ",
                            needed, "): the bus fails with EIO\n"};
    report_pieces(pieces, sizeof pieces / sizeof pieces[0]);
}

void report_lock_failure(int error_number)
{
    if (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        report_loss();
        return;
    }
    if (error_number == ETIMEDOUT) {
        if (!__atomic_exchange_n(&stuck_reported, true, __ATOMIC_ACQ_REL)) {
            const char *pieces[] = {"boardsim: the board's lock in ", mapped_path,
                                    " was held past the adapter's timeout (a stale lock: --reset recreates the"
                                    " board): the transfer fails with ETIMEDOUT\n"};
            report_pieces(pieces, sizeof pieces / sizeof pieces[0]);
        }
        return;
    }
    // EDEADLK: a handler the board does not defer (a fault handler, or one set by a raw system call)
    // used the bus while its thread was inside a transfer.
    const char *pieces[] = {"boardsim: cannot take the board's lock in ", mapped_path, ": ",
                            std::strerror(error_number), "\n"};
    report_pieces(pieces, sizeof pieces / sizeof pieces[0]);
}

void mark_lost(StateLoss loss)
{
    int none = loss_none;
    __atomic_compare_exchange_n(&lost, &none, loss, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void mark_cut(std::int64_t size)
{
    cut_size = size;
    mark_lost(loss_cut);
}

// Whether the board's file is still at its path and whole; marks it lost when not. The check is a
// system call, which costs more than a whole transfer, so it runs at most once per millisecond of
// host time: a removal or cut shows within that. The board itself lives on in its segment, which no
// cut reaches, so nothing of it faults meanwhile.
void check_file(bool now_anyway)
{
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * ns_per_second + now.tv_nsec;
    const std::int64_t due = __atomic_load_n(&next_check_ns, __ATOMIC_ACQUIRE);
    if (now_ns < due && !now_anyway) {
        return;
    }
    __atomic_store_n(&next_check_ns, now_ns + check_interval_ns, __ATOMIC_RELEASE);
    if (now_ns >= __atomic_load_n(&next_save_ns, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&next_save_ns, now_ns + save_interval_ns, __ATOMIC_RELEASE);
        __atomic_store_n(&save_due, true, __ATOMIC_RELEASE);
    }
    struct stat status = {};
    const int saved_errno = errno;
    const bool found = stat(mapped_path, &status) == 0;
    const bool gone = !found && errno == ENOENT;
    errno = saved_errno;
    if (gone || (found && (status.st_dev != mapped_device || status.st_ino != mapped_inode))) {
        mark_lost(loss_removed);
    } else if (found && status.st_size < static_cast<off_t>(sizeof(BoardState))) {
        mark_cut(static_cast<std::int64_t>(status.st_size));
    }
}

// Asked by a long wait for the lock: whether the file is still there and whole. Meanwhile the
// program's signals may come in (SIGTERM's default action ends a waiting client): nothing of the
// transfer has happened yet, so for the program they come just before the call.
bool state_still_whole(void)
{
    check_file(true);
    if (signal_hold_window != nullptr) {
        signal_hold_window();
    }
    return __atomic_load_n(&lost, __ATOMIC_ACQUIRE) == loss_none;
}

// A wait for the lock at the end of a process gives up at the first ask.
bool not_worth_waiting(void)
{
    return false;
}

void keep_mapping(const char *path, const struct stat &status, BoardState *state)
{
    mapped_state = state;
    std::snprintf(mapped_path, sizeof mapped_path, "%s", path);
    mapped_device = status.st_dev;
    mapped_inode = status.st_ino;
}

}  // namespace

BoardStateResult board_state_map(const char *path, bool reset, std::int64_t power_on_ns, BoardState **state)
{
    if (reset) {
        const int error_number = create_state_file(path, true, power_on_ns);
        if (error_number != 0) {
            return result_of(BoardStateStatus::cannot_create, error_number);
        }
    }
    int fd = own_file_open(path, O_RDWR, 0);
    if (fd == -ENOENT) {
        const int error_number = create_state_file(path, false, power_on_ns);
        if (error_number != 0) {
            return result_of(BoardStateStatus::cannot_create, error_number);
        }
        fd = own_file_open(path, O_RDWR, 0);
    }
    if (fd < 0) {
        return result_of(BoardStateStatus::cannot_open, -fd);
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        const int error_number = errno;
        real_close(fd);
        return result_of(BoardStateStatus::cannot_open, error_number);
    }
    BoardStateResult result = check_header(fd, static_cast<std::int64_t>(status.st_size));
    if (result.status != BoardStateStatus::ok) {
        real_close(fd);
        return result;
    }
    int error_number = 0;
    *state = board_segment_attach(fd, &error_number);
    real_close(fd);
    if (*state == nullptr) {
        return result_of(BoardStateStatus::cannot_open, error_number);
    }
    keep_mapping(path, status, *state);
    return result;
}

void board_state_describe(const BoardStateResult &result, const char *path, char *text, std::size_t size)
{
    switch (result.status) {
    case BoardStateStatus::ok:
        std::snprintf(text, size, "state file %s is fine", path);
        break;
    case BoardStateStatus::cannot_create:
        std::snprintf(text, size, "cannot create state file %s: %s", path, std::strerror(result.error_number));
        break;
    case BoardStateStatus::cannot_open:
        std::snprintf(text, size, "cannot open state file %s: %s", path, own_file_reason(result.error_number));
        break;
    case BoardStateStatus::not_a_state:
        std::snprintf(text, size, "%s is not a board state file (use --reset to recreate it)", path);
        break;
    case BoardStateStatus::wrong_version:
        std::snprintf(text, size, "state file %s has layout version %u, this boardsim uses %u (use --reset to recreate it)",
                      path, static_cast<unsigned>(result.found_version), static_cast<unsigned>(BOARD_STATE_LAYOUT_VERSION));
        break;
    case BoardStateStatus::wrong_size:
        std::snprintf(text, size, "state file %s has %lld bytes, layout version %u needs %zu (use --reset to recreate it)",
                      path, static_cast<long long>(result.found_size), static_cast<unsigned>(BOARD_STATE_LAYOUT_VERSION),
                      sizeof(BoardState));
        break;
    }
}

int board_state_lock(BoardState *state)
{
    if (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        report_loss();
        return -EIO;
    }
    check_file(false);
    if (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        report_loss();
        return -EIO;
    }
    int status = board_lock_take(&state->lock, state_still_whole);
    if (status == -EOWNERDEAD) {
        status = 0;  // made consistent: the messages handled so far keep their effect
    }
    if (status == 0 && __atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        board_lock_release(&state->lock);
        status = -EIO;
    }
    if (status != 0) {
        report_lock_failure(-status);
        return status == -ETIMEDOUT ? -ETIMEDOUT : -EIO;
    }
    return 0;
}

int board_state_unlock(BoardState *state)
{
    board_lock_release(&state->lock);
    if (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        report_loss();
        return -EIO;
    }
    if (__atomic_exchange_n(&save_due, false, __ATOMIC_ACQ_REL)) {
        board_state_save();
    }
    return 0;
}

int board_state_save(void)
{
    if (mapped_state == nullptr || __atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none) {
        return 0;
    }
    const int fd = own_file_open(mapped_path, O_RDWR, 0);
    if (fd < 0) {
        return fd;
    }
    struct stat status = {};
    int result = -ESTALE;
    // Only into the file this board came from, whole: never into one put at its path since.
    if (fstat(fd, &status) == 0 && status.st_dev == mapped_device && status.st_ino == mapped_inode &&
        status.st_size == static_cast<off_t>(sizeof(BoardState))) {
        BoardState copy = {};
        result = board_lock_take(&mapped_state->lock, not_worth_waiting);
        if (result == 0 || result == -EOWNERDEAD) {
            std::memcpy(&copy, mapped_state, sizeof copy);
            // Written before the lock goes, so saves land in the order of their copies: two processes
            // that end at once never put the older board into the file last. (No one holds the file's
            // flock while waiting for the board's lock, so the two locks cannot wait on each other.)
            result = board_segment_save(fd, copy);
            board_lock_release(&mapped_state->lock);
        }
    }
    real_close(fd);
    return result;
}
