// The board's one-time set-up in a process: settings from the environment, the state file mapped,
// the clock attached. The preload runs it from its constructor, or earlier from the first replaced
// call that comes before it (another library's constructor may call open() first), with the signals
// held so that no handler finds the board half set up.
#pragma once

#include "board/board_config.h"
#include "board/board_state.h"

// What the set-up found. Read them through the functions below, which set up first; they are inline
// because every sleep asks for the settings several times, and in virtual time a day of a program's
// 1 ms sleeps is 86.4 million of them.
struct BoardSetup {
    bool finished;
    BoardConfig config;
    BoardState *state;
    std::int64_t start_ns;
};
extern BoardSetup board_setup_result;

// Sets up once; later calls return at once.
void board_setup(void);

inline const BoardSetup &board_set_up(void)
{
    if (!__builtin_expect(__atomic_load_n(&board_setup_result.finished, __ATOMIC_ACQUIRE), true)) {
        board_setup();
    }
    return board_setup_result;
}

inline const BoardConfig *board_config(void)
{
    return &board_set_up().config;
}

// The attached state, or nullptr when the state file could not be used (the bus then fails with EIO).
inline BoardState *board_state(void)
{
    return board_set_up().state;
}

// Board time when this process started, the origin of --sigint-at.
inline std::int64_t board_start_ns(void)
{
    return board_set_up().start_ns;
}
