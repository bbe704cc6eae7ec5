// Runs the messages of a transaction on the bus, each one handed to the board's chip table.
#include "board/bus.h"

#include "board/board_chips.h"
#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/fault_point.h"
#include "board/real_libc.h"
#include "board/trace.h"
#include "board/trace_kernel.h"

#include <cerrno>
#include <ctime>

namespace {

// Bus messages of this process so far; message numbers count from 1.
std::int64_t messages_done;

// The time a message spends on a slow bus in virtual time: the board clock moves on by it. The caller
// is inside a board call (its signals held): a --sigint-at moment that falls inside is raised there and
// sent when the call returns, as with a kernel transfer.
void spend_virtual_time(std::int64_t ns)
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

// A slow bus is one timeline shared by every client, in the state file, on the board clock (which,
// unlike the host's CLOCK_MONOTONIC, goes on from where it was after a reboot, so an old stamp never
// holds the bus): a transaction takes the next free stretch of it, in the order the clients came, and
// sleeps through its stretch without the lock. So a client waits for the messages queued before its
// own (never for a neighbour that takes the lock again and again), and a client stopped or killed
// inside its stretch holds nothing: the others go on once its time is over, as after a transfer that
// the kernel finishes. Returns the stretch's start.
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

// The time the messages of a transaction will spend on the bus, as the faults see them now: up to and
// including the first one that a fault fails.
std::int64_t transaction_time(const BusMessage *messages, std::size_t count)
{
    std::int64_t total = 0;
    const std::int64_t first = bus_messages_done() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const MessageFault fault = fault_point_message(first + static_cast<std::int64_t>(i), messages[i].address);
        total += fault.delay_ns;
        if (fault.error != 0) {
            break;
        }
    }
    return total;
}

// A stretch of the bus: from its start to its end on the board clock.
struct BusTurn {
    std::int64_t start_ns;
    std::int64_t end_ns;
};

// Real time, lock held (the slow bus's timeline is changed only under it): takes the
// transaction's turn on the bus, and waits for its start without the lock. 0, or -EIO or -ETIMEDOUT
// with the lock lost.
int wait_for_turn(BoardState *state, const BusMessage *messages, std::size_t count, BusTurn *turn)
{
    const std::int64_t duration = transaction_time(messages, count);
    const std::int64_t start = reserve_bus_time(state, duration);
    *turn = BusTurn{start, start + duration};
    if (start <= board_clock_now()) {
        return 0;
    }
    if (board_state_unlock(state) != 0) {
        return -EIO;
    }
    sleep_until(start);
    return board_state_lock(state);
}

// A transaction that ended before its stretch did (a chip that did not acknowledge) gives the rest
// back, unless a later client has queued behind it already.
void give_back(BoardState *state, const BusTurn &turn, std::int64_t ended_ns)
{
    std::int64_t reserved_end = turn.end_ns;
    if (ended_ns < reserved_end) {
        __atomic_compare_exchange_n(&state->bus_free_at_ns, &reserved_end, ended_ns, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
}

}  // namespace

int bus_transfer(BusMessage *messages, std::size_t count, std::size_t *traced)
{
    *traced = 0;
    BoardState *state = board_state();
    if (state == nullptr) {
        return -EIO;
    }
    board_sigint_check_moment();
    if (!trace_usable()) {
        return -EIO;
    }
    const BoardConfig *config = board_config();
    int status = board_state_lock(state);
    if (status != 0) {
        return status;
    }
    BusTurn turn = {0, 0};
    if (!config->virtual_time) {
        status = wait_for_turn(state, messages, count, &turn);
        if (status != 0) {
            return status;
        }
    }
    std::int64_t bus_time = turn.start_ns;
    trace_kernel_transfer_begins(messages, count);
    for (std::size_t i = 0; i < count && status == 0; ++i) {
        const BusMessage &message = messages[i];
        const std::int64_t number = __atomic_add_fetch(&messages_done, 1, __ATOMIC_ACQ_REL);
        const MessageFault fault = fault_point_message(number, message.address);
        if (fault.delay_ns > 0 && config->virtual_time) {
            spend_virtual_time(fault.delay_ns);
        } else if (fault.delay_ns > 0) {
            // The message's time on the bus is slept without the lock, which guards only the chips.
            if (board_state_unlock(state) != 0) {
                return -EIO;
            }
            bus_time += fault.delay_ns;
            sleep_until(bus_time);
            board_sigint_check_moment();
            const int relocked = board_state_lock(state);
            if (relocked != 0) {
                return relocked;
            }
        }
        status = fault.error;
        if (status == 0 && !board_chips_deliver(&state->chips, config, board_clock_for_chips(), message)) {
            status = -EREMOTEIO;
        }
        trace_message(i > 0, message.read, message.address, message.data, message.length, -status);
        ++*traced;
    }
    trace_kernel_transfer_ends(messages, count, status);
    if (!config->virtual_time) {
        give_back(state, turn, bus_time);
    }
    const int unlocked = board_state_unlock(state);
    board_sigint_messages_passed(bus_messages_done());
    if (unlocked != 0) {
        return -EIO;
    }
    return status;
}

std::int64_t bus_messages_done(void)
{
    return __atomic_load_n(&messages_done, __ATOMIC_ACQUIRE);
}
