// Routes each message of a transaction to the chip model at its address, inside the shared state.
#include "board/bus.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/trace.h"

#include <cerrno>

namespace {

bool general_call_reset(const BusMessage &message)
{
    return message.length == 1 && message.data[0] == BUS_GENERAL_CALL_RESET;
}

// Handles one message at board time now; false when no chip acknowledges it.
bool deliver(BoardState *state, const BoardConfig *config, std::int64_t now, const BusMessage &message)
{
    if (message.address < BOARD_ADDRESS_COUNT && config->faults.absent[message.address]) {
        return false;
    }
    switch (message.address) {
    case DS3231_CHIP_ADDRESS:
        if (message.read) {
            ds3231_read(&state->rtc, now, config->temperature_c, message.data, message.length);
        } else {
            ds3231_write(&state->rtc, now, config->temperature_c, message.data, message.length);
        }
        return true;
    case ADS1113_CHIP_ADDRESS:
        if (message.read) {
            ads1113_read(&state->adc, now, &config->voltage, message.data, message.length);
        } else {
            ads1113_write(&state->adc, now, &config->voltage, message.data, message.length);
        }
        return true;
    case BUS_GENERAL_CALL_ADDRESS:
        // Only writes exist at the general call address; the ADS1113 acknowledges every one of them.
        if (message.read) {
            return false;
        }
        if (general_call_reset(message)) {
            ads1113_general_call_reset(&state->adc, now);
        }
        return true;
    default:
        return false;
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
    if (board_state_lock(state) != 0) {
        return -EIO;
    }
    const std::int64_t now = board_clock_for_chips();
    int status = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const BusMessage &message = messages[i];
        const bool acknowledged = deliver(state, config, now, message);
        trace_message(i > 0, message.read, message.address, message.data, message.length,
                      acknowledged ? 0 : EREMOTEIO);
        ++*traced;
        if (!acknowledged) {
            status = -EREMOTEIO;
            break;
        }
    }
    if (board_state_unlock(state) != 0) {
        return -EIO;
    }
    return status;
}

void bus_trace_empty_read(std::uint16_t address)
{
    board_sigint_check_moment();
    trace_message(false, true, address, nullptr, 0, 0);
}
