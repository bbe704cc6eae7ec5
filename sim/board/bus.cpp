// Runs the messages of a transaction on the bus, each one handed to the board's chip table.
#include "board/bus.h"

#include "board/board_chips.h"
#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/fault_point.h"
#include "board/trace.h"
#include "board/trace_kernel.h"

#include <cerrno>

namespace {

// Bus messages of this process so far; message numbers count from 1.
std::int64_t messages_done;

// The Pi's controller (i2c-bcm2835) reads only in the last message of a transaction and refuses any
// other combination before it starts.
int adapter_can_combine(const BusMessage *messages, std::size_t count)
{
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (messages[i].read) {
            return -EOPNOTSUPP;
        }
    }
    return 0;
}

// The time the messages of a transaction will spend on the bus, as the faults see them now: up to and
// including the first one that a fault fails; none for a combination that the controller refuses.
std::int64_t transaction_time(const BusMessage *messages, std::size_t count)
{
    if (adapter_can_combine(messages, count) != 0) {
        return 0;
    }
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

// A message's time on a slow bus, before it is handled: virtual time moves the board clock on, real
// time is slept without the lock. 0, or the error of a lock lost in the sleep.
int pass_message_time(BusTransaction *transaction, std::int64_t ns)
{
    if (ns <= 0) {
        return 0;
    }
    if (transaction->config->virtual_time) {
        bus_time_spend_virtual(ns);
        return 0;
    }
    const int status = bus_time_sleep(transaction->state, &transaction->turn, ns);
    transaction->locked = status == 0;
    return status;
}

// One message: its number, its fault, its time, the chip, its trace line.
int run_message(BusTransaction *transaction, const BusMessage &message, bool after_repeated_start)
{
    const std::int64_t number = __atomic_add_fetch(&messages_done, 1, __ATOMIC_ACQ_REL);
    const MessageFault fault = fault_point_message(number, message.address);
    int status = pass_message_time(transaction, fault.delay_ns);
    if (status != 0) {
        return status;  // the lock is lost: the transaction ends here, untraced
    }
    status = fault.error;
    if (status == 0 &&
        !board_chips_deliver(&transaction->state->chips, transaction->config, board_clock_for_chips(), message)) {
        status = -EREMOTEIO;
    }
    trace_message(after_repeated_start, message.read, message.address, message.data, message.length, -status);
    return status;
}

}  // namespace

int bus_lock(BusTransaction *transaction, const BusMessage *messages, std::size_t count)
{
    *transaction = BusTransaction{};
    BoardState *state = board_state();
    if (state == nullptr) {
        return -EIO;
    }
    board_sigint_check_moment();
    if (!trace_usable()) {
        return -EIO;
    }
    int status = board_state_lock(state);
    if (status != 0) {
        return status;
    }
    *transaction = BusTransaction{state, board_config(), BusTurn{0, 0, 0}, true};
    if (transaction->config->virtual_time) {
        return 0;
    }
    status = bus_time_take_turn(state, transaction_time(messages, count), &transaction->turn);
    transaction->locked = status == 0;
    return status;
}

int bus_transfer_locked(BusTransaction *transaction, BusMessage *messages, std::size_t count)
{
    trace_kernel_transfer_begins(messages, count);
    int status = adapter_can_combine(messages, count);
    for (std::size_t i = 0; i < count && status == 0; ++i) {
        status = run_message(transaction, messages[i], i > 0);
        if (!transaction->locked) {
            return status;
        }
    }
    trace_kernel_transfer_ends(messages, count, status);
    return status;
}

int bus_unlock(BusTransaction *transaction, int status)
{
    if (!transaction->locked) {
        return status;  // lost on the way: its error stands
    }
    if (!transaction->config->virtual_time) {
        bus_time_give_back(transaction->state, transaction->turn);
    }
    transaction->locked = false;
    const int unlocked = board_state_unlock(transaction->state);
    board_sigint_messages_passed(bus_messages_done());
    return unlocked != 0 ? -EIO : status;
}

int bus_transfer(BusMessage *messages, std::size_t count)
{
    BusTransaction transaction;
    const int status = bus_lock(&transaction, messages, count);
    return status != 0 ? status : bus_unlock(&transaction, bus_transfer_locked(&transaction, messages, count));
}

std::int64_t bus_messages_done(void)
{
    return __atomic_load_n(&messages_done, __ATOMIC_ACQUIRE);
}
