// The register chips that a run places with --chip ADDR[=FILE]: their addresses, as the launcher
// checks them and hands them to the preload (BOARDSIM_CHIPS, a comma-separated list such as
// "0x50,0x51"). The contents come from the state file (board/register_bank.h), where the launcher
// puts a FILE's before the program starts.
#pragma once

#include "board/register_bank.h"

#include <cstddef>
#include <cstdint>

struct PlacedChips {
    std::uint8_t addresses[BOARD_REGISTER_SLOTS];
    std::size_t count;
};

enum class PlacedChipStatus {
    ok,
    not_a_number,  // not an address in C notation (0x50, 80)
    out_of_range,  // beyond 7 bits
    reserved,      // 0x00-0x07 and 0x78-0x7f: general call, CBUS, high speed, 10-bit and the like
    taken,         // a built-in chip's
    duplicate,     // placed already
    too_many,      // more than BOARD_REGISTER_SLOTS
};

// The address written as the length bytes at text (C notation: 0x50, 0120 or 80), below 0x10000;
// false for anything else.
bool placed_chips_address(const char *text, std::size_t length, std::uint16_t *address);
// Adds the address written as the length bytes at text; chips is unchanged unless ok.
PlacedChipStatus placed_chips_add(PlacedChips *chips, const char *text, std::size_t length);
// The environment's list; false on the first entry that breaks the rules above.
bool placed_chips_parse_list(PlacedChips *chips, const char *list);
// The list for the environment, such as "0x50,0x51"; false when text_size is too small.
bool placed_chips_format(const PlacedChips *chips, char *text, std::size_t text_size);
bool placed_chips_has(const PlacedChips *chips, std::uint16_t address);
// Why an address was refused, for the user, without a line feed.
const char *placed_chips_reason(PlacedChipStatus status);
