// Creation, checking and mapping of the board's state file, and its per-transfer lock.
#include "board/board_state.h"

#include "board/board_lock.h"
#include "board/own_file.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <fcntl.h>
#include <sys/mman.h>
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
// The state as the last transfer left it, and whether this process holds the lock: what a private
// page takes over when the file's page is gone.
BoardState *mapped_state;
BoardState last_seen;
bool lock_held;
bool page_replaced;
// The guard against SIGBUS, installed only while a board call of this process touches the mapping
// (the signals are held then), and the program's own action, put back as the last such call ends.
int guard_users;
bool guard_busy;
__thread bool fault_judged_by_file __attribute__((tls_model("initial-exec")));
struct sigaction program_sigbus;

constexpr std::size_t number_text_size = 24;
constexpr std::int64_t ns_per_second = 1000000000;
constexpr std::int64_t check_interval_ns = 1000000;

std::int64_t next_check_ns;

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

void replace_page(void);

// Whether the file behind the mapping is still at its path and whole; marks it lost when not. The
// check is a system call, which costs more than a whole transfer, so it runs at most once per
// millisecond of host time: a removal or cut shows within that; a cut that takes the page away shows
// at once, at its first touch (on_sigbus), and one that leaves it zeroes the end mark.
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
    struct stat status = {};
    const int saved_errno = errno;
    const bool found = stat(mapped_path, &status) == 0;
    const bool gone = !found && errno == ENOENT;
    errno = saved_errno;
    if (gone || (found && (status.st_dev != mapped_device || status.st_ino != mapped_inode))) {
        mark_lost(loss_removed);
    } else if (found && status.st_size < static_cast<off_t>(sizeof(BoardState))) {
        mark_cut(static_cast<std::int64_t>(status.st_size));
        if (status.st_size == 0 && !__atomic_load_n(&page_replaced, __ATOMIC_ACQUIRE)) {
            replace_page();  // the page is gone: nothing of the board, a sleep neither, may touch it
        }
    }
}

// Puts a private page with the state as this process last saw it in place of the mapping, so that
// nothing of the board touches a page the file lost again; the lock word shows this process's hold.
void replace_page(void)
{
    void *page = mmap(mapped_state, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (page != MAP_FAILED) {
        auto *replacement = static_cast<BoardState *>(page);
        std::memcpy(replacement, &last_seen, sizeof last_seen);
        replacement->lock = __atomic_load_n(&lock_held, __ATOMIC_ACQUIRE) ? board_lock_held_value() : 0;
        __atomic_store_n(&page_replaced, true, __ATOMIC_RELEASE);
    }
}

bool fault_inside_mapping(const siginfo_t *info)
{
    const auto *address = static_cast<const char *>(info->si_addr);
    const auto *begin = reinterpret_cast<const char *>(mapped_state);
    return address >= begin && address < begin + sizeof(BoardState);
}

// Whether the mapped file, still at its path, no longer reaches the mapping's one page: the only
// state in which touching the mapping faults. stat() is safe in a signal handler.
bool mapped_file_cut_to_nothing(void)
{
    struct stat status = {};
    const int saved_errno = errno;
    const bool found = stat(mapped_path, &status) == 0;
    errno = saved_errno;
    return found && status.st_dev == mapped_device && status.st_ino == mapped_inode && status.st_size == 0;
}

// A file cut to nothing takes the mapping's page away, and the next touch raises SIGBUS. Inside the
// mapping, a private page takes its place and the board is marked lost, so the faulting access goes on
// and the transfer fails with EIO. Any other SIGBUS gets the program's own action. The fault address
// alone cannot tell: qemu-user (7.2) reports a guest's fault one page above the address touched, so a
// fault while the file is cut to nothing counts as the mapping's too, once per thread and guarded
// stretch (a second one in a row cannot come from the private page, and would repeat for ever).
void on_sigbus(int signal_number, siginfo_t *info, void *)
{
    const bool fault = info->si_code > 0;
    bool ours = fault && fault_inside_mapping(info);
    if (fault && !ours && !fault_judged_by_file && mapped_file_cut_to_nothing()) {
        fault_judged_by_file = true;
        ours = true;
    }
    if (ours) {
        cut_size = 0;
        mark_lost(loss_cut);
        if (!__atomic_load_n(&page_replaced, __ATOMIC_ACQUIRE)) {
            replace_page();
        }
        return;
    }
    sigaction(SIGBUS, &program_sigbus, nullptr);
    if (!fault) {
        raise(signal_number);  // sent, not a fault: returning would not repeat it
    }
}

void take_guard_flag(void)
{
    while (__atomic_exchange_n(&guard_busy, true, __ATOMIC_ACQUIRE)) {
        sched_yield();
    }
}

}  // namespace

void board_state_guard_on(void)
{
    fault_judged_by_file = false;
    take_guard_flag();
    if (guard_users++ == 0) {
        struct sigaction guard = {};
        guard.sa_sigaction = on_sigbus;
        guard.sa_flags = SA_SIGINFO;
        sigfillset(&guard.sa_mask);
        sigaction(SIGBUS, &guard, &program_sigbus);
    }
    __atomic_store_n(&guard_busy, false, __ATOMIC_RELEASE);
}

void board_state_guard_off(void)
{
    take_guard_flag();
    if (--guard_users == 0) {
        sigaction(SIGBUS, &program_sigbus, nullptr);
    }
    __atomic_store_n(&guard_busy, false, __ATOMIC_RELEASE);
}

namespace {

// Asked by a long wait for the lock: whether the file is still there and whole.
bool state_still_whole(void)
{
    check_file(true);
    return __atomic_load_n(&lost, __ATOMIC_ACQUIRE) == loss_none;
}

bool end_mark_intact(const BoardState *state)
{
    if (__atomic_load_n(&state->end_mark, __ATOMIC_ACQUIRE) == BOARD_STATE_MAGIC) {
        return true;
    }
    check_file(true);
    mark_lost(loss_cut);  // cut inside the state's own bytes, which the cut zeroed
    return false;
}

void keep_mapping(const char *path, const struct stat &status, BoardState *state)
{
    mapped_state = state;
    std::memcpy(&last_seen, state, sizeof last_seen);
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
    void *mapping = mmap(nullptr, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        const int error_number = errno;
        real_close(fd);
        return result_of(BoardStateStatus::cannot_open, error_number);
    }
    real_close(fd);
    *state = static_cast<BoardState *>(mapping);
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
    board_state_guard_on();
    int status = board_lock_take(&state->lock, state_still_whole);
    if (status == -EOWNERDEAD) {
        // A holder died inside a transfer, which leaves the chips as a transfer cut short between
        // two messages would: the messages handled so far keep their effect (each one is stored
        // whole, see bus.cpp).
        status = 0;
    }
    if (status == -EFAULT) {
        check_file(true);
        mark_cut(0);
    }
    if (status == 0 && (__atomic_load_n(&lost, __ATOMIC_ACQUIRE) != loss_none || !end_mark_intact(state))) {
        board_lock_release(&state->lock);
        status = -EIO;
    }
    if (status != 0) {
        board_state_guard_off();
        report_lock_failure(-status);
        return -EIO;
    }
    __atomic_store_n(&lock_held, true, __ATOMIC_RELEASE);
    return 0;
}

int board_state_unlock(BoardState *state)
{
    const bool whole = end_mark_intact(state) && __atomic_load_n(&lost, __ATOMIC_ACQUIRE) == loss_none;
    if (whole) {
        std::memcpy(&last_seen, state, sizeof last_seen);
    }
    __atomic_store_n(&lock_held, false, __ATOMIC_RELEASE);
    board_lock_release(&state->lock);
    board_state_guard_off();
    if (!whole) {
        report_loss();
        return -EIO;
    }
    return 0;
}
