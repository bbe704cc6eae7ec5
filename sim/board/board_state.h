// The board's state file: the registers of the chips and the board clock, mapped MAP_SHARED by every
// process on the simulated board, so the clock chip keeps its time across runs like a battery-backed
// chip and one program sees what another wrote. Each bus transfer holds the lock inside the state
// (board_lock.h): a process killed while it holds it never leaves the board locked.
#pragma once

#include "board/board_chips.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t BOARD_STATE_MAGIC = 0x31534d4953445242ULL;  // "BRDSIMS1" read little-endian
constexpr std::uint32_t BOARD_STATE_LAYOUT_VERSION = 4;

struct BoardState {
    std::uint64_t magic;
    std::uint32_t layout_version;
    std::uint32_t size;           // sizeof(BoardState) of the writer
    std::uint32_t lock;           // held for each transfer (board_lock.h); 0: free
    std::uint32_t reserved;
    std::int64_t virtual_ns;      // the virtual board clock; changed only with atomic operations
    std::int64_t real_offset_ns;  // in real time the board clock is CLOCK_MONOTONIC plus this
    std::int64_t latest_ns;       // the latest board time handed to the chips, so it never runs back
    std::int64_t bus_free_at_ns;  // board time (real time only) at which the slow bus's last reservation ends
    BoardChips chips;             // every chip's registers (board_chips.h)
    std::uint64_t end_mark;       // BOARD_STATE_MAGIC again: cutting the file short zeroes or removes it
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

// Maps the state file at path, creating it first (a board at power-on at power_on_ns) when it is
// missing, or replacing it when reset is set. Creation builds the new file under a temporary name and
// links it into place, so processes starting at once all end up on the same file. The file is never
// opened through a symbolic link nor when another user owns it in a shared directory. Its descriptor
// is closed once the file is mapped: the board keeps no descriptor of its own that a program could
// see or disturb, and finds out by the file's path whether it is still there and whole.
BoardStateResult board_state_map(const char *path, bool reset, std::int64_t power_on_ns, BoardState **state);

// A one-line description of a failed result (no line feed), for the user.
void board_state_describe(const BoardStateResult &result, const char *path, char *text, std::size_t size);

// A file cut to nothing takes the mapping's page away, and the next touch of it raises SIGBUS. Each
// touch of the mapped state happens between these two calls, made with the signals held, which put a
// guard against that fault in place (and the program's own SIGBUS action back at the last off): the
// faulting touch then goes on, on a private page, and the board counts as lost. Nested and
// concurrent uses count.
void board_state_guard_on(void);
void board_state_guard_off(void);

// Takes the board's lock for one transfer of the mapped state. The state file must still be linked
// and whole (its path is looked at once per millisecond, the end mark every time); when it was
// removed or cut short the transfer is refused. A thread that holds the lock already (a handler the
// board does not defer, using the bus inside a transfer) is refused too, where waiting would never
// end. Returns 0 with the lock held, or -EIO (with one message on standard error per process) and
// nothing held.
int board_state_lock(BoardState *state);
// Releases the lock; -EIO (with the message) when the file was cut short during the transfer, whose
// data then cannot be trusted, else 0.
int board_state_unlock(BoardState *state);
