// A slow bus is one timeline shared by every client, in the state file, on the board clock (which,
// unlike the host's CLOCK_MONOTONIC, goes on from where it was after a reboot, so an old stamp never
// holds the bus): a transaction takes the next free stretch of it, in the order the clients came, and
// sleeps through its stretch without the lock. So a client waits for the messages queued before its
// own (never for a neighbour that takes the lock again and again), and a client stopped or killed
// inside its stretch holds nothing: the others go on once its time is over, as after a transfer that
// the kernel finishes.
#include "board/bus_time.h"

#include "board/board_clock.h"
#include "board/board_sigint.h"
#include "board/real_libc.h"

#include <cerrno>
#include <ctime>

namespace {

// Real time: sleeps until the board clock (the host's CLOCK_MONOTONIC and the state's offset) reads
// deadline_ns. A signal that ends the sleep early is only noted for later (the caller holds them),
// and a stop and continue ends it too: either way the sleep goes on for what is left.
void sleep_until(std::int64_t deadline_ns)
{
    for (std::int64_t left = deadline_ns - board_clock_now(); left > 0; left = deadline_ns - board_clock_now()) {
        const struct timespec pause = {static_cast<time_t>(left / BOARD_NS_PER_SECOND),
                                       static_cast<long>(left % BOARD_NS_PER_SECOND)};
        real_nanosleep(&pause, nullptr);
    }
}

// Takes the next free stretch of duration_ns; returns its start.
std::int64_t reserve_bus_time(BoardState *state, std::int64_t duration_ns)
{
    const std::int64_t now = board_clock_now();
    std::int64_t free_at = __atomic_load_n(&state->bus_free_at_ns, __ATOMIC_ACQUIRE);
    std::int64_t start = 0;
    do {
        start = free_at > now ? free_at : now;
        if (duration_ns == 0) {
            return start;  // nothing to reserve: only wait for what is queued
        }
    } while (!__atomic_compare_exchange_n(&state->bus_free_at_ns, &free_at, start + duration_ns, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
    return start;
}

// Sleeps until deadline_ns without the lock; 0, or -EIO or -ETIMEDOUT with the lock lost. A
// --sigint-at moment passed in the sleep is raised as it ends, still inside the call.
int sleep_unlocked_until(BoardState *state, std::int64_t deadline_ns)
{
    if (board_state_unlock(state) != 0) {
        return -EIO;
    }
    sleep_until(deadline_ns);
    board_sigint_check_moment();
    return board_state_lock(state);
}

}  // namespace

int bus_time_take_turn(BoardState *state, std::int64_t duration_ns, BusTurn *turn)
{
    const std::int64_t start = reserve_bus_time(state, duration_ns);
    *turn = BusTurn{start, start + duration_ns, start};
    if (start <= board_clock_now()) {
        return 0;
    }
    return sleep_unlocked_until(state, start);
}

int bus_time_sleep(BoardState *state, BusTurn *turn, std::int64_t ns)
{
    turn->at_ns += ns;
    return sleep_unlocked_until(state, turn->at_ns);
}

void bus_time_give_back(BoardState *state, const BusTurn &turn)
{
    std::int64_t reserved_end = turn.end_ns;
    if (turn.at_ns < reserved_end) {
        __atomic_compare_exchange_n(&state->bus_free_at_ns, &reserved_end, turn.at_ns, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
}

void bus_time_spend_virtual(std::int64_t ns)
{
    if (board_sigint_moment_pending()) {
        const std::int64_t until_moment = board_sigint_moment_ns() - board_clock_now();
        if (until_moment >= 0 && until_moment < ns) {
            board_clock_advance(until_moment);
            board_sigint_raise_moment();
            ns -= until_moment;
        }
    }
    board_clock_advance(ns);
}
