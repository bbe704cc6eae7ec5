// Creation, checking and mapping of the board's state file, and its per-transfer lock.
#include "board/board_state.h"

#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    ds3231_power_on(&state->rtc, power_on_ns);
    ads1113_power_on(&state->adc, power_on_ns);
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

}  // namespace

BoardStateResult board_state_map(const char *path, bool reset, std::int64_t power_on_ns, BoardState **state)
{
    if (reset) {
        const int error_number = create_state_file(path, true, power_on_ns);
        if (error_number != 0) {
            return result_of(BoardStateStatus::cannot_create, error_number);
        }
    }
    int fd = real_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        const int error_number = create_state_file(path, false, power_on_ns);
        if (error_number != 0) {
            return result_of(BoardStateStatus::cannot_create, error_number);
        }
        fd = real_open(path, O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) {
        return result_of(BoardStateStatus::cannot_open, errno);
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        const int error_number = errno;
        real_close(fd);
        return result_of(BoardStateStatus::cannot_open, error_number);
    }
    BoardStateResult result = check_header(fd, static_cast<std::int64_t>(status.st_size));
    if (result.status == BoardStateStatus::ok) {
        void *mapping = mmap(nullptr, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            result = result_of(BoardStateStatus::cannot_open, errno);
        } else {
            *state = static_cast<BoardState *>(mapping);
        }
    }
    real_close(fd);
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
        std::snprintf(text, size, "cannot open state file %s: %s", path, std::strerror(result.error_number));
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

int board_state_lock(const char *path)
{
    const int fd = real_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

void board_state_unlock(int lock_fd)
{
    if (lock_fd >= 0) {
        real_close(lock_fd);  // closing the only descriptor of that open file drops the flock
    }
}
