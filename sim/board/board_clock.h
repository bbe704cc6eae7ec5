// The board clock that the chips run on and the trace is stamped with: the virtual clock in the state
// file when virtual time is on, else the host's CLOCK_MONOTONIC plus an offset kept in the state.
#pragma once

#include "board/board_state.h"
#include "board/real_libc.h"
#include "chips/time_units.h"

#include <climits>
#include <cstdint>
#include <ctime>

// Where the clock runs, and this process's view of it. Sleeps and clock reads, which must stay as
// cheap as a few instructions, never touch the shared state: they work on the calling thread's own
// clock (below), which only grows.
struct BoardClock {
    BoardState *state;          // the attached board, or this process's stand-in
    bool virtual_time;
    std::int64_t seen_ns;       // virtual time: the process's clock, where its new threads start (atomic operations only)
    std::int64_t real_offset_ns;  // real time: the state's offset as last seen
};
extern BoardClock board_clock_place;

// Each thread keeps a clock of its own in virtual time: where the process's clock stood when the
// thread first read it, plus every sleep of the thread since. The board's clock is the latest of these
// clocks, never their sum: two programs that each sleep a second in parallel leave the board a second
// on, as on a real board. A thread's clock moves only by its own sleeps, so what a program measures is
// what it slept, whatever the others do.
//
// Publishing a thread's clock is an atomic operation on memory that every process shares, which costs
// more than all the rest of a sleep, so it happens in every transfer, at exit and exec, and in steps of BOARD_CLOCK_STEP_NS of a thread that only sleeps. Other processes see a
// thread's sleeps that much later; the thread itself sees them at once.
extern __thread std::int64_t board_clock_thread_ns __attribute__((tls_model("initial-exec")));  // -1: not started
extern __thread std::int64_t board_clock_unshared_ns __attribute__((tls_model("initial-exec")));  // slept since published
constexpr std::int64_t BOARD_CLOCK_STEP_NS = 1000000000;

// The wall clocks of virtual time read this date plus the board clock: 2000-01-01 00:00:00 UTC, the
// date a DS3231 holds at power-on.
constexpr std::int64_t BOARD_CLOCK_WALL_EPOCH_NS = 946684800LL * BOARD_NS_PER_SECOND;
// The latest board time there is: the wall clock (the epoch plus it) still fits 64 bits, about 262
// years on. A sleep past it ends there: the clock saturates, it never wraps to a negative time.
constexpr std::int64_t BOARD_CLOCK_MAX_NS = INT64_MAX - BOARD_CLOCK_WALL_EPOCH_NS;

// The host's CLOCK_MONOTONIC in nanoseconds.
std::int64_t board_clock_host_ns(void);

// Puts the clock on the state (nullptr: a clock of this process alone) and brings it up to the
// latest time the chips have seen, should the state have been used in the other mode before.
void board_clock_attach(BoardState *state, bool virtual_time);

// Starts the calling thread's virtual clock at the process's (board_clock_now does it once).
std::int64_t board_clock_start_thread(void);

inline std::int64_t board_clock_now(void)
{
    if (board_clock_place.virtual_time) {
        const std::int64_t own = board_clock_thread_ns;
        return own >= 0 ? own : board_clock_start_thread();
    }
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * BOARD_NS_PER_SECOND + now.tv_nsec +
           __atomic_load_n(&board_clock_place.real_offset_ns, __ATOMIC_ACQUIRE);
}

// Virtual time only: moves this thread's clock on by ns (up to BOARD_CLOCK_MAX_NS), and the board's
// once published.
inline void board_clock_advance(std::int64_t ns)
{
    if (board_clock_place.virtual_time && ns > 0) {
        const std::int64_t now = board_clock_now();
        const std::int64_t step = ns < BOARD_CLOCK_MAX_NS - now ? ns : BOARD_CLOCK_MAX_NS - now;
        board_clock_thread_ns = now + step;
        board_clock_unshared_ns += step;
    }
}

// Whether this thread has gathered a whole step of sleeps, which a sleep then shares.
inline bool board_clock_share_due(void)
{
    return board_clock_unshared_ns >= BOARD_CLOCK_STEP_NS;
}

// Makes the board's clock at least this thread's (the latest of them wins).
void board_clock_share(void);

// The time to hand to the chips in a transfer (state locked): now, but never before the last time
// they saw, so that no chip ever sees its clock run backwards.
std::int64_t board_clock_for_chips(void);

// In the child of a fork: the child's clock goes on from the forking thread's, and so do the threads
// the child starts.
void board_clock_forked(void);
