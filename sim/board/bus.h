// I2C bus 1 of the simulated board: each message goes to the chip that the board's table
// (board_chips.h) has at its address, the DS3231 at 0x68, the ADS1113 at 0x48, the register chips that
// --chip placed, or the general call address 0x00. Any other address does not acknowledge. The fault
// point decides, per message, what the injected faults do to it.
//
// The work is split as the kernel splits it: a transaction takes the bus (`bus_lock`, as the I2C core's
// bus lock: the board's lock and, on a slow bus, its turn), runs its messages (`bus_transfer_locked`, as
// the core's __i2c_transfer and the adapter: the Pi's controller rule, then per message the fault, the
// chip and the trace) and gives the bus back (`bus_unlock`). `bus_transfer` does all three; the SMBus
// emulation runs its own events and PEC check inside one taking of the bus.
#pragma once

#include "board/board_config.h"
#include "board/board_state.h"
#include "board/bus_message.h"
#include "board/bus_time.h"

#include <cstddef>
#include <cstdint>


// One taking of the bus, from bus_lock to bus_unlock.
struct BusTransaction {
    BoardState *state = nullptr;
    const BoardConfig *config = nullptr;
    BusTurn turn = {0, 0, 0};
    bool locked = false;
};

// Takes the bus for the messages of one transaction: the board's lock, then on a slow bus its turn
// for the time the messages will take (none for an SMBus command that fails before any message, or a
// combination that the controller refuses: such a transaction only waits for those queued before it). 0, or -EIO when the board's state is not available (no state file, or one removed or cut
// short since) or the trace file chosen was refused, or -ETIMEDOUT for a board lock held past the
// adapter's timeout; the bus is not held then.
int bus_lock(BusTransaction *transaction, const BusMessage *messages, std::size_t count);
// The bus held: the messages joined by repeated STARTs, each one traced and counted for
// --sigint-at-message. On a slow bus each message takes its time before it is handled; the caller
// holds the signals (SignalHold) so that none is delivered inside. A message that fails ends the
// transaction. 0, -EOPNOTSUPP for a combination the Pi's controller refuses (a read before the last
// message), -EREMOTEIO for a missing acknowledge, -ETIMEDOUT for a bus that timed out; a lock lost in
// a slow message's sleep ends it too (-EIO or -ETIMEDOUT, the bus no longer held).
int bus_transfer_locked(BusTransaction *transaction, BusMessage *messages, std::size_t count);
// Gives the bus back, with the transaction's status; returns it, or -EIO when the lock could not be
// given back. Raises the --sigint-at-message SIGINT whose message has passed.
int bus_unlock(BusTransaction *transaction, int status);

// One transaction: bus_lock, bus_transfer_locked and bus_unlock.
int bus_transfer(BusMessage *messages, std::size_t count);
// The bus messages of this process so far (each one numbered from 1 as it starts).
std::int64_t bus_messages_done(void);
