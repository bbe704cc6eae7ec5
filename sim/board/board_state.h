// The board's state file: the registers of both chips and the board clock, mapped MAP_SHARED by every
// process on the simulated board, so the clock chip keeps its time across runs like a battery-backed
// chip and one program sees what another wrote. Each bus transfer holds an exclusive flock() on a
// descriptor opened for that transfer alone: a killed process never leaves the board locked.
#pragma once

#include "chips/ads1113_chip.h"
#include "chips/ds3231_chip.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t BOARD_STATE_MAGIC = 0x31534d4953445242ULL;  // "BRDSIMS1" read little-endian
constexpr std::uint32_t BOARD_STATE_LAYOUT_VERSION = 1;

struct BoardState {
    std::uint64_t magic;
    std::uint32_t layout_version;
    std::uint32_t size;           // sizeof(BoardState) of the writer
    std::int64_t virtual_ns;      // the virtual board clock; changed only with atomic operations
    std::int64_t real_offset_ns;  // in real time the board clock is CLOCK_MONOTONIC plus this
    std::int64_t latest_ns;       // the latest board time handed to the chips, so it never runs back
    Ds3231Chip rtc;
    Ads1113Chip adc;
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
// links it into place, so processes starting at once all end up on the same file. The descriptor is
// closed again before returning; only the mapping stays.
BoardStateResult board_state_map(const char *path, bool reset, std::int64_t power_on_ns, BoardState **state);

// A one-line description of a failed result (no line feed), for the user.
void board_state_describe(const BoardStateResult &result, const char *path, char *text, std::size_t size);

// Takes the board's lock for one transfer: a descriptor of its own with an exclusive flock. Returns
// the descriptor, or -1 when the file cannot be opened (the transfer then goes ahead unlocked).
int board_state_lock(const char *path);
void board_state_unlock(int lock_fd);
