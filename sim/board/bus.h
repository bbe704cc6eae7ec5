// I2C bus 1 of the simulated board: each message goes to the chip that the board's table
// (board_chips.h) has at its address, the DS3231 at 0x68, the ADS1113 at 0x48, the register chips that
// --chip placed, or the general call address 0x00. Any other address does not acknowledge. The fault
// point decides, per message, what the injected faults do to it.
#pragma once

#include <cstddef>
#include <cstdint>

struct BusMessage {
    std::uint16_t address;  // 7-bit
    bool read;
    std::uint8_t *data;     // written from, or read into
    std::size_t length;
    // The message's flags beyond I2C_M_RD as the kernel's i2c tracepoints show them: I2C_M_DMA_SAFE
    // for the buffers that i2c-dev and the SMBus emulation allocate, I2C_CLIENT_PEC for a client with PEC.
    std::uint16_t flags = 0;
};

// One transaction: the messages joined by repeated STARTs, under the board's lock, each one traced and
// counted for --sigint-at-message. On a slow bus each message takes its time before it is handled;
// the caller holds the signals (SignalHold) so that none is delivered inside.
// A message that fails ends the transaction. Returns 0, -EREMOTEIO for a missing acknowledge,
// -ETIMEDOUT for a bus that timed out (or a board lock held past the adapter's timeout), or -EIO when
// the board's state is not available (no state file, or one removed or cut short since) or the trace
// file chosen was refused; *traced counts the messages on the bus, the failed one included.
int bus_transfer(BusMessage *messages, std::size_t count, std::size_t *traced);
// The bus messages of this process so far (each one numbered from 1 as it starts).
std::int64_t bus_messages_done(void);
