// Routes each message of a transaction to the chip model at its address, inside the shared state.
#include "board/bus.h"

#include "board/board_clock.h"
#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/fault_point.h"
#include "board/real_libc.h"
#include "board/trace.h"

#include <cerrno>
#include <ctime>

namespace {

// Bus messages of this process so far; message numbers count from 1.
std::int64_t messages_done;

bool general_call_reset(const BusMessage &message)
{
    return message.length == 1 && message.data[0] == BUS_GENERAL_CALL_RESET;
}

// Runs one message on a copy of the chip and stores the result in one piece. In the kernel a process
// cannot die inside a transfer (even SIGKILL takes effect on the way back to user space); here a
// process killed inside the model would leave a message half applied in the shared state, which a
// copy narrows to the store.
template <typename Chip, typename Message>
void whole(Chip *chip, Message handle)
{
    Chip copy = *chip;
    handle(&copy);
    *chip = copy;
}

// Handles one message at board time now; false when no chip acknowledges it.
bool deliver(BoardState *state, const BoardConfig *config, std::int64_t now, const BusMessage &message)
{
    switch (message.address) {
    case DS3231_CHIP_ADDRESS:
        whole(&state->rtc, [&](Ds3231Chip *rtc) {
            if (message.read) {
                ds3231_read(rtc, now, config->temperature_c, message.data, message.length);
            } else {
                ds3231_write(rtc, now, config->temperature_c, message.data, message.length);
            }
        });
        return true;
    case ADS1113_CHIP_ADDRESS:
        whole(&state->adc, [&](Ads1113Chip *adc) {
            if (message.read) {
                ads1113_read(adc, now, &config->voltage, message.data, message.length);
            } else {
                ads1113_write(adc, now, &config->voltage, message.data, message.length);
            }
        });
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

// The time a message spends on a slow bus. The caller is inside a board call (SignalHold): a signal
// that ends the real sleep early is only noted for later, so the sleep goes on for what is left, and a
// --sigint-at moment that falls inside it is raised there and sent when the call returns, as with a
// kernel transfer.
void spend_on_the_bus(const BoardConfig *config, std::int64_t ns)
{
    if (ns <= 0) {
        return;
    }
    if (config->virtual_time) {
        if (board_sigint_moment_pending()) {
            const std::int64_t until_moment = board_sigint_moment_ns() - board_clock_now();
            if (until_moment >= 0 && until_moment < ns) {
                board_clock_advance(until_moment);
                board_sigint_raise_moment();
                ns -= until_moment;
            }
        }
        board_clock_advance(ns);
        return;
    }
    struct timespec left = {static_cast<time_t>(ns / BOARD_NS_PER_SECOND), static_cast<long>(ns % BOARD_NS_PER_SECOND)};
    while (real_nanosleep(&left, &left) != 0 && errno == EINTR) {
        // a signal (held until the call returns) or a stop and continue ended it early: sleep the rest
    }
    board_sigint_check_moment();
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
    int status = 0;
    for (std::size_t i = 0; i < count && status == 0; ++i) {
        const BusMessage &message = messages[i];
        const std::int64_t number = __atomic_add_fetch(&messages_done, 1, __ATOMIC_ACQ_REL);
        const MessageFault fault = fault_point_message(number, message.address);
        spend_on_the_bus(config, fault.delay_ns);
        status = fault.error;
        if (status == 0 && !deliver(state, config, board_clock_for_chips(), message)) {
            status = -EREMOTEIO;
        }
        trace_message(i > 0, message.read, message.address, message.data, message.length, -status);
        ++*traced;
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
