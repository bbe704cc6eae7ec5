// The slots of the register chips in the board's state, keyed by address.
#include "board/register_bank.h"

#include <cstring>

namespace {

// Has to stay 0, since register_bank_power_on frees the slots by zeroing them.
constexpr std::uint8_t free_slot = 0;

bool is_placed(std::uint8_t address, const std::uint8_t *placed, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (placed[i] == address) {
            return true;
        }
    }
    return false;
}

// Free slots go first, so contents left by earlier runs are overwritten only when no slot is free.
RegisterChipSlot *slot_to_reuse(RegisterBank *bank, const std::uint8_t *placed, std::size_t count)
{
    for (RegisterChipSlot &slot : bank->slots) {
        if (slot.address == free_slot) {
            return &slot;
        }
    }
    for (RegisterChipSlot &slot : bank->slots) {
        if (!is_placed(slot.address, placed, count)) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

void register_bank_power_on(RegisterBank *bank)
{
    std::memset(bank, 0, sizeof *bank);
}

RegisterChip *register_bank_find(RegisterBank *bank, std::uint8_t address)
{
    for (RegisterChipSlot &slot : bank->slots) {
        // Without the second test, a search for address 0 would return a free slot as a chip.
        if (slot.address == address && address != free_slot) {
            return &slot.chip;
        }
    }
    return nullptr;
}

// With ten slots full and address in none of them, at most nine hold other placed addresses, so
// one can be reused.
RegisterChip *register_bank_take(RegisterBank *bank, std::uint8_t address, const std::uint8_t *placed,
                                 std::size_t count)
{
    RegisterChip *kept = register_bank_find(bank, address);
    if (kept != nullptr) {
        return kept;
    }
    RegisterChipSlot *slot = slot_to_reuse(bank, placed, count);
    if (slot == nullptr) {
        return nullptr;
    }
    slot->address = address;
    // Clears what the slot's previous address left, so the new chip doesn't start with another
    // chip's contents.
    register_chip_power_on(&slot->chip);
    return &slot->chip;
}
