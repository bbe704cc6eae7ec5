// The preload's one-time set-up: settings from the environment, the state file mapped, the clock
// attached. Runs from the library's constructor, or earlier from the first replaced call that comes
// before it (another library's constructor may call open() first).
#pragma once

#include "board/board_config.h"
#include "board/board_state.h"

// Sets up once; later calls return at once.
void board_setup(void);
const BoardConfig *board_config(void);
// The mapped state, or nullptr when the state file could not be used (the bus then fails with EIO).
BoardState *board_state(void);
// Board time when this process started, the origin of --sigint-at.
std::int64_t board_start_ns(void);
