// The board's state: the registers of the chips and the board clock, shared by every process on the
// simulated board (board_state_segment.h) and saved in the state file, so the clock chip keeps its
// time across runs like a battery-backed chip and one program sees what another wrote. Each bus transfer holds the lock inside the state
// (board_lock.h), which the kernel releases when its holder dies: a process killed while it holds it
// never leaves the board locked.
#pragma once

#include "board/board_chips.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

constexpr std::uint64_t BOARD_STATE_MAGIC = 0x31534d4953445242ULL;  // "BRDSIMS1" read little-endian
constexpr std::uint32_t BOARD_STATE_LAYOUT_VERSION = 4;

struct BoardState {
    std::uint64_t magic;
    std::uint32_t layout_version;
    std::uint32_t size;           // sizeof(BoardState) of the writer
    std::int32_t segment_id;      // the shared memory segment of the live board (board_state_segment.h)
    std::uint32_t reserved;
    std::uint64_t segment_token;  // that segment's generation; 0 in a file that names none
    pthread_mutex_t lock;         // held for each transfer (board_lock.h)
    std::int64_t virtual_ns;      // the virtual board clock, the latest of its threads' (board_clock.h); atomic maxima only
    std::int64_t real_offset_ns;  // in real time the board clock is CLOCK_MONOTONIC plus this
    std::int64_t latest_ns;       // the latest board time handed to the chips, so it never runs back
    std::int64_t bus_free_at_ns;  // board time (real time only) at which the slow bus's last reservation ends
    BoardChips chips;             // every chip's registers (board_chips.h)
    std::uint64_t end_mark;       // BOARD_STATE_MAGIC again: the end of a whole file
};

enum class BoardStateStatus {
    ok,
    cannot_create,  // the file could not be made (error_number says why)
    cannot_open,    // it exists but cannot be opened or mapped (error_number says why)
    not_a_state,    // wrong magic number or too short to hold a header
    wrong_version,  // another layout version
    wrong_size,     // the right version, but not the size this build expects
};

struct BoardStateResult {
    BoardStateStatus status;
    int error_number;
    std::uint32_t found_version;
    std::int64_t found_size;
};

// Attaches the board of the state file at path (board_state_segment.h), creating the file first (a
// board at power-on at power_on_ns) when it is missing, or replacing it when reset is set. Creation builds the new file under a temporary name and
// links it into place, so processes starting at once all end up on the same file. The file is never
// opened through a symbolic link nor when another user owns it in a shared directory. Its descriptor
// is closed once the board is attached: the board keeps no descriptor of its own that a program could
// see or disturb, and finds out by the file's path whether it is still there and whole.
BoardStateResult board_state_map(const char *path, bool reset, std::int64_t power_on_ns, BoardState **state);

// A one-line description of a failed result (no line feed), for the user.
void board_state_describe(const BoardStateResult &result, const char *path, char *text, std::size_t size);

// Takes the board's lock for one transfer of the attached state. The state file must still be linked
// and whole (its path is looked at once per millisecond); when it was removed or cut short the
// transfer is refused. A thread that holds the lock already (a handler the
// board does not defer, using the bus inside a transfer) is refused too, where waiting would never
// end. A lock held by another for longer than the adapter's timeout fails the transfer as a stuck bus
// does. Returns 0 with the lock held, or -EIO or -ETIMEDOUT (with one message on standard error per
// process) and nothing held.
int board_state_lock(BoardState *state);
// Releases the lock; -EIO (with the message) when the file was lost during the transfer, else 0.
int board_state_unlock(BoardState *state);

// Saves the board into its state file, so that the next board made from the file (once every process
// of this one has ended, or after a reboot) goes on from here: at the end of a process and before it
// execs. Nothing when the file was lost or names a newer board. 0 or -errno.
int board_state_save(void);
