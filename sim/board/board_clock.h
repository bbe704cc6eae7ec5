// The board clock that the chips run on and the trace is stamped with: the virtual clock in the state
// file when virtual time is on, else the host's CLOCK_MONOTONIC.
#pragma once

#include "board/board_state.h"
#include "chips/time_units.h"

#include <cstdint>

// The host's CLOCK_MONOTONIC in nanoseconds.
std::int64_t board_clock_host_ns(void);

// Puts the clock on the state (nullptr: a clock of this process alone) and brings it up to the
// latest time the chips have seen, should the state have been used in the other mode before.
void board_clock_attach(BoardState *state, bool virtual_time);
std::int64_t board_clock_now(void);
// Virtual time only: moves the clock of every process on the board on by ns.
void board_clock_advance(std::int64_t ns);
// The time to hand to the chips in a transfer (state locked): now, but never before the last time
// they saw, so that no chip ever sees its clock run backwards.
std::int64_t board_clock_for_chips(void);
