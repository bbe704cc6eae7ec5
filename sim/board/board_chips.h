// The chips on the board's bus, in one table: each row names a chip model of sim/chips, the address
// it answers at (or none, for the register chips that --chip places), how the run's settings reach it,
// and its part of the state (BoardChips, which lives in the state file). Adding a chip is its model's
// file and a row here: a member of BoardChips and an entry of the table in board_chips.cpp.
#pragma once

#include "board/board_config.h"
#include "board/bus_message.h"
#include "board/register_bank.h"
#include "chips/ads1113_chip.h"
#include "chips/ds3231_chip.h"

#include <cstdint>

struct BoardChips {
    Ds3231Chip rtc;
    Ads1113Chip adc;
    RegisterBank registers;
};

// Every chip at power-on.
void board_chips_power_on(BoardChips *chips, std::int64_t now_ns);

// Whether a built-in chip (one with an address of its own) answers at address: --chip cannot go there.
bool board_chips_built_in_at(std::uint16_t address);
// The name of the built-in chip at address ("DS3231"), or nullptr.
const char *board_chips_name_at(std::uint16_t address);

// Hands one message, at board time now_ns, to the chip at its address, or to every chip that listens
// to the general call at address 0x00 (only writes exist there; they are always acknowledged). Each
// chip works on a copy of its part of the state that is stored whole afterwards. False when no chip
// acknowledges the message.
bool board_chips_deliver(BoardChips *chips, const BoardConfig *config, std::int64_t now_ns, const BusMessage &message);
