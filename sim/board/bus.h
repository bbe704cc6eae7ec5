// I2C bus 1 of the simulated board: the DS3231 at 0x68, the ADS1113 at 0x48 and the general call
// address 0x00 (whose reset command 0x06 resets the ADS1113; the DS3231 ignores general calls). Any
// other address, or a chip made absent by a fault, does not acknowledge.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t BUS_GENERAL_CALL_ADDRESS = 0x00;
constexpr std::uint8_t BUS_GENERAL_CALL_RESET = 0x06;

struct BusMessage {
    std::uint16_t address;  // 7-bit
    bool read;
    std::uint8_t *data;     // written from, or read into
    std::size_t length;
};

// One transaction: the messages joined by repeated STARTs, under the board's lock, each one traced.
// A message that is not acknowledged ends the transaction. Returns 0, -EREMOTEIO for a missing
// acknowledge or -EIO when the board's state is not available (no state file, or one removed or cut
// short since) or the trace file chosen was refused; *traced counts the messages on the
// bus, the failed one included.
int bus_transfer(BusMessage *messages, std::size_t count, std::size_t *traced);
// Traces a read message that delivered nothing, as a bus with a stuck read does.
void bus_trace_empty_read(std::uint16_t address);
