// The board clock that the chips run on and the trace is stamped with: the virtual clock in the state
// file when virtual time is on, else the host's CLOCK_MONOTONIC plus an offset kept in the state.
#pragma once

#include "board/board_state.h"
#include "board/real_libc.h"
#include "chips/time_units.h"

#include <cstdint>
#include <ctime>

// Where the clock runs, and this process's view of it. The state file can be cut short under a
// running process, after which a touch of its mapping raises SIGBUS; only guarded board calls touch
// it (board_state_guard_on). So sleeps and clock reads, which must stay as cheap as a few
// instructions and have no guard, read the view: the shared clock as this process last saw it inside
// a guarded call, which only grows.
struct BoardClock {
    BoardState *state;          // the mapped state, or this process's stand-in
    bool virtual_time;
    std::int64_t seen_ns;       // virtual time: the shared clock as last seen (atomic operations only)
    std::int64_t real_offset_ns;  // real time: the state's offset as last seen
};
extern BoardClock board_clock_place;

// Virtual time that this thread has slept but not yet added to the clock in the state: a locked
// addition to memory that every process shares costs more than all the rest of a sleep, and needs the
// guard, so sleeps gather here and reach the shared clock in every transfer, at exit and exec, and in
// steps of BOARD_CLOCK_STEP_NS of a thread that only sleeps. Other processes see a thread's sleeps
// that much later; the thread itself sees them at once.
extern __thread std::int64_t board_clock_unshared_ns __attribute__((tls_model("initial-exec")));
constexpr std::int64_t BOARD_CLOCK_STEP_NS = 1000000000;

// The host's CLOCK_MONOTONIC in nanoseconds.
std::int64_t board_clock_host_ns(void);

// Puts the clock on the state (nullptr: a clock of this process alone) and brings it up to the
// latest time the chips have seen, should the state have been used in the other mode before. The
// mapping guarded.
void board_clock_attach(BoardState *state, bool virtual_time);

inline std::int64_t board_clock_now(void)
{
    if (board_clock_place.virtual_time) {
        return __atomic_load_n(&board_clock_place.seen_ns, __ATOMIC_ACQUIRE) + board_clock_unshared_ns;
    }
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * BOARD_NS_PER_SECOND + now.tv_nsec +
           __atomic_load_n(&board_clock_place.real_offset_ns, __ATOMIC_ACQUIRE);
}

// Virtual time only: moves this thread's clock on by ns, and every other one's once shared.
inline void board_clock_advance(std::int64_t ns)
{
    if (board_clock_place.virtual_time && ns > 0) {
        board_clock_unshared_ns += ns;
    }
}

// Whether this thread has gathered a whole step of sleeps, which a sleep then shares.
inline bool board_clock_share_due(void)
{
    return board_clock_unshared_ns >= BOARD_CLOCK_STEP_NS;
}

// The mapping guarded: adds this thread's gathered sleeps to the shared clock and brings the view up
// to it.
void board_clock_share(void);

// The time to hand to the chips in a transfer (state locked): now, but never before the last time
// they saw, so that no chip ever sees its clock run backwards.
std::int64_t board_clock_for_chips(void);

// In the child of a fork: the sleeps that the parent's thread gathered are the parent's to share; the
// child's view keeps them, so its clock goes on from where the parent's was.
void board_clock_forked(void);
