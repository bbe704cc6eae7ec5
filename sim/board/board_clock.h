// The board clock that the chips run on and the trace is stamped with: the virtual clock in the state
// file when virtual time is on, else the host's CLOCK_MONOTONIC.
#pragma once

#include "board/board_state.h"
#include "board/real_libc.h"
#include "chips/time_units.h"

#include <cstdint>
#include <ctime>

// Where the clock runs: read by the inline functions below, which every sleep in virtual time calls.
struct BoardClock {
    BoardState *state;  // the mapped state, or this process's stand-in
    bool virtual_time;
};
extern BoardClock board_clock_place;

// Virtual time that this thread has slept but not yet added to the clock in the state: a locked
// addition to memory that every process shares costs more than all the rest of a sleep, so sleeps
// gather here and reach the shared clock in steps of BOARD_CLOCK_STEP_NS, before each transfer and at
// exit. Other processes see a thread's sleeps that much later; the thread itself sees them at once.
extern __thread std::int64_t board_clock_unshared_ns __attribute__((tls_model("initial-exec")));
constexpr std::int64_t BOARD_CLOCK_STEP_NS = 10000000;
// Adds this thread's gathered sleeps to the shared clock.
void board_clock_share(void);

// The host's CLOCK_MONOTONIC in nanoseconds.
std::int64_t board_clock_host_ns(void);

// Puts the clock on the state (nullptr: a clock of this process alone) and brings it up to the
// latest time the chips have seen, should the state have been used in the other mode before.
void board_clock_attach(BoardState *state, bool virtual_time);
inline std::int64_t board_clock_now(void)
{
    if (board_clock_place.virtual_time) {
        return __atomic_load_n(&board_clock_place.state->virtual_ns, __ATOMIC_ACQUIRE) + board_clock_unshared_ns;
    }
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * BOARD_NS_PER_SECOND + now.tv_nsec +
           __atomic_load_n(&board_clock_place.state->real_offset_ns, __ATOMIC_ACQUIRE);
}

// Virtual time only: moves the clock of every process on the board on by ns.
inline void board_clock_advance(std::int64_t ns)
{
    if (board_clock_place.virtual_time && ns > 0) {
        board_clock_unshared_ns += ns;
        if (board_clock_unshared_ns >= BOARD_CLOCK_STEP_NS) {
            board_clock_share();
        }
    }
}
// The time to hand to the chips in a transfer (state locked): now, but never before the last time
// they saw, so that no chip ever sees its clock run backwards.
std::int64_t board_clock_for_chips(void);
