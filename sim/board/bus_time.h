// The time that messages spend on the bus. On a slow bus (faults that delay messages) it is real time
// on one timeline that every client shares, kept in the state file; in virtual time it moves the board
// clock on instead, with the --sigint-at moments that fall inside raised on the way.
#pragma once

#include "board/board_state.h"

#include <cstdint>

// A transaction's stretch of the slow bus's timeline, on the board clock: reserved from start_ns to
// end_ns; at_ns is how far its messages have come.
struct BusTurn {
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::int64_t at_ns;
};

// Lock held: reserves duration_ns of the timeline, after what is queued, and waits for its start
// without the lock. 0, or -EIO or -ETIMEDOUT with the lock lost.
int bus_time_take_turn(BoardState *state, std::int64_t duration_ns, BusTurn *turn);
// Lock held: one message's time on a slow bus, slept without the lock, which guards only the chips.
// 0, or -EIO or -ETIMEDOUT with the lock lost.
int bus_time_sleep(BoardState *state, BusTurn *turn, std::int64_t ns);
// Lock held: a transaction that ended before its stretch did (a chip that did not acknowledge) gives
// the rest back, unless a later client has queued behind it already.
void bus_time_give_back(BoardState *state, const BusTurn &turn);

// The same time in virtual time: the board clock moves on by it. The caller is inside a board call
// (its signals held): a --sigint-at moment that falls inside is raised there and sent when the call
// returns, as with a kernel transfer.
void bus_time_spend_virtual(std::int64_t ns);
