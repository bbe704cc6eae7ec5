// The register chips' part of the board's state: the contents of up to BOARD_REGISTER_SLOTS chips
// placed with --chip, each kept under its address, so a chip placed again at the same address in a
// later run finds what the earlier runs left in it. A run that places no chip at an address leaves
// its contents in the state (nothing answers there meanwhile); a slot is given to another address only
// when every slot is taken, and then one whose address that run does not place.
#pragma once

#include "chips/register_chip.h"

#include <cstddef>
#include <cstdint>

// As many chips as the kernel's i2c-stub takes.
constexpr std::size_t BOARD_REGISTER_SLOTS = 10;

struct RegisterChipSlot {
    std::uint8_t address;  // 0: free (the general call address never holds a chip)
    RegisterChip chip;
};

struct RegisterBank {
    RegisterChipSlot slots[BOARD_REGISTER_SLOTS];
};

// Every slot free.
void register_bank_power_on(RegisterBank *bank);

// The chip kept at address, or nullptr.
RegisterChip *register_bank_find(RegisterBank *bank, std::uint8_t address);

// The chip at address for a run that places the chips at placed[0..count): the one kept there, else a
// free slot or one of an address not placed, at power-on. count is at most BOARD_REGISTER_SLOTS and
// includes address, so there is always one.
RegisterChip *register_bank_take(RegisterBank *bank, std::uint8_t address, const std::uint8_t *placed,
                                 std::size_t count);
