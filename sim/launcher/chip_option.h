// --chip ADDR[=FILE]: the register chips that the launcher places on the board. Each value is checked
// (a free 7-bit address, a FILE that reads as a register image) when the options are read, before
// anything is written; the contents go into the state file once it is prepared.
#pragma once

#include "board/board_state.h"
#include "board/placed_chips.h"
#include "chips/register_chip.h"

#include <cstddef>

// "0x50,0x51,..." with room for every slot.
constexpr std::size_t CHIP_OPTION_LIST_SIZE = BOARD_REGISTER_SLOTS * 5 + 1;

struct ChipOptions {
    PlacedChips placed;
    bool loaded[BOARD_REGISTER_SLOTS];            // a FILE gave the contents
    RegisterChip contents[BOARD_REGISTER_SLOTS];  // the FILE's, where loaded
};

// Adds one --chip value; false with the reason in why (naming the address or file) when it is refused.
bool chip_option_add(ChipOptions *chips, const char *value, char *why, std::size_t why_size);

// Places the chips in the mapped state under the board's lock: a FILE's contents replace what the
// state kept at that address; a chip without FILE keeps them (all zeros the first time). 0 or -EIO.
int chip_options_place(const ChipOptions *chips, BoardState *state);

// The addresses for the preload's environment.
const char *chip_options_list(const ChipOptions &chips);
