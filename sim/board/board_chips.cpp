// The board's chip table and the routing of each bus message to its row.
#include "board/board_chips.h"

#include "board/placed_chips.h"

namespace {

// The general call's reset command, the one general call that the ADS1113 acts on.
constexpr std::uint8_t general_call_reset = 0x06;
constexpr std::uint16_t general_call_address = 0x00;
constexpr std::uint16_t no_own_address = 0xffff;  // a row placed at run time (--chip)

// What a chip's row gets for one message.
struct ChipMessage {
    BoardChips *chips;
    const BoardConfig *config;
    std::int64_t now_ns;
    const BusMessage &message;
};

struct ChipRow {
    const char *name;
    std::uint16_t address;  // no_own_address: wherever the run places one
    void (*power_on)(BoardChips *chips, std::int64_t now_ns);
    bool (*answers)(const ChipMessage &m);           // whether a chip of this row is at the message's address
    bool (*handle)(const ChipMessage &m);            // false: the chip does not acknowledge
    void (*general_call)(const ChipMessage &m);      // nullptr: the chip ignores general calls
};

// In the kernel a process cannot die inside a transfer (even SIGKILL takes effect on the way back to
// user space); here a process killed inside the model would leave a message half applied in the
// shared state, which a copy narrows to the store.
template <typename Chip, typename Handle>
bool whole(Chip *chip, Handle handle)
{
    Chip copy = *chip;
    const bool acknowledged = handle(&copy);
    *chip = copy;
    return acknowledged;
}

bool at_own_address(const ChipMessage &m, std::uint16_t address)
{
    return m.message.address == address;
}

// DS3231: the die temperature comes from --temperature.
void rtc_power_on(BoardChips *chips, std::int64_t now_ns)
{
    ds3231_power_on(&chips->rtc, now_ns);
}

bool rtc_answers(const ChipMessage &m)
{
    return at_own_address(m, DS3231_CHIP_ADDRESS);
}

bool rtc_handle(const ChipMessage &m)
{
    return whole(&m.chips->rtc, [&](Ds3231Chip *rtc) {
        if (m.message.read) {
            ds3231_read(rtc, m.now_ns, m.config->temperature_c, m.message.data, m.message.length);
        } else {
            ds3231_write(rtc, m.now_ns, m.config->temperature_c, m.message.data, m.message.length);
        }
        return true;
    });
}

// ADS1113: its input comes from --voltage.
void adc_power_on(BoardChips *chips, std::int64_t now_ns)
{
    ads1113_power_on(&chips->adc, now_ns);
}

bool adc_answers(const ChipMessage &m)
{
    return at_own_address(m, ADS1113_CHIP_ADDRESS);
}

bool adc_handle(const ChipMessage &m)
{
    return whole(&m.chips->adc, [&](Ads1113Chip *adc) {
        if (m.message.read) {
            ads1113_read(adc, m.now_ns, &m.config->voltage, m.message.data, m.message.length);
        } else {
            ads1113_write(adc, m.now_ns, &m.config->voltage, m.message.data, m.message.length);
        }
        return true;
    });
}

// The reset is the one-byte message 0x06; a longer general call starting with 0x06 is another command.
void adc_general_call(const ChipMessage &m)
{
    if (m.message.length == 1 && m.message.data[0] == general_call_reset) {
        ads1113_general_call_reset(&m.chips->adc, m.now_ns);
    }
}

// Register chips: placed by --chip at the run's addresses, their contents kept in the state.
void registers_power_on(BoardChips *chips, std::int64_t)
{
    register_bank_power_on(&chips->registers);
}

RegisterChip *placed_register_chip(const ChipMessage &m)
{
    if (!placed_chips_has(&m.config->chips, m.message.address)) {
        return nullptr;
    }
    return register_bank_find(&m.chips->registers, static_cast<std::uint8_t>(m.message.address));
}

bool registers_answer(const ChipMessage &m)
{
    return placed_register_chip(m) != nullptr;
}

bool registers_handle(const ChipMessage &m)
{
    return whole(placed_register_chip(m), [&](RegisterChip *chip) {
        if (m.message.read) {
            register_chip_read(chip, m.message.data, m.message.length);
            return true;
        }
        return register_chip_write(chip, m.message.data, m.message.length);
    });
}

constexpr ChipRow chip_table[] = {
    {"DS3231", DS3231_CHIP_ADDRESS, rtc_power_on, rtc_answers, rtc_handle, nullptr},
    {"ADS1113", ADS1113_CHIP_ADDRESS, adc_power_on, adc_answers, adc_handle, adc_general_call},
    {"register", no_own_address, registers_power_on, registers_answer, registers_handle, nullptr},
};

bool deliver_general_call(const ChipMessage &m)
{
    if (m.message.read) {
        return false;
    }
    for (const ChipRow &row : chip_table) {
        if (row.general_call != nullptr) {
            row.general_call(m);
        }
    }
    return true;
}

}  // namespace

void board_chips_power_on(BoardChips *chips, std::int64_t now_ns)
{
    for (const ChipRow &row : chip_table) {
        row.power_on(chips, now_ns);
    }
}

bool board_chips_built_in_at(std::uint16_t address)
{
    return board_chips_name_at(address) != nullptr || address == general_call_address;
}

const char *board_chips_name_at(std::uint16_t address)
{
    for (const ChipRow &row : chip_table) {
        if (row.address == address) {
            return row.name;
        }
    }
    return nullptr;
}

bool board_chips_deliver(BoardChips *chips, const BoardConfig *config, std::int64_t now_ns, const BusMessage &message)
{
    const ChipMessage m = {chips, config, now_ns, message};
    if (message.address == general_call_address) {
        return deliver_general_call(m);
    }
    for (const ChipRow &row : chip_table) {
        if (row.answers(m)) {
            return row.handle(m);
        }
    }
    return false;
}
