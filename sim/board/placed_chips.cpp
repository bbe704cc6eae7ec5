// Checking, listing and finding the addresses of the placed register chips.
#include "board/placed_chips.h"

#include "board/board_chips.h"
#include "board/board_env.h"
#include "board/board_faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Strings such as "0x0050" at most; longer ones are no address.
constexpr std::size_t longest_address_text = 8;
constexpr int any_number_base = 0;  // 0x50, 0120 or 80, as i2c-tools reads them
// I2C reserves the first and the last eight 7-bit addresses for protocol use.
constexpr std::uint16_t lowest_free_address = 0x08;
constexpr std::uint16_t highest_free_address = 0x77;
constexpr std::size_t formatted_address_length = 5;  // ",0x50"

// Copies the text first because strtoll needs a terminator, and an entry inside a list ends at a
// comma instead. The first character must be a digit, which shuts out the signs and white space
// that strtoll would skip, so the result is never negative. Eight characters are too few to
// overflow a long long.
bool parse_address(const char *text, std::size_t length, std::int64_t *address)
{
    char copy[longest_address_text + 1];
    if (length == 0 || length > longest_address_text || text[0] < '0' || text[0] > '9') {
        return false;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(copy, &end, any_number_base);
    // Base 0 stops at the first character that doesn't fit: "0x" leaves the "x" and "08" leaves
    // the "8", so both are refused here.
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *address = number;
    return true;
}

}  // namespace

// Checks only that the number fits 16 bits, not that a chip may sit there; the rules for placing
// are in placed_chips_add. The caller's errno survives the strtoll.
bool placed_chips_address(const char *text, std::size_t length, std::uint16_t *address)
{
    std::int64_t number = 0;
    const int saved_errno = errno;
    const bool parsed = parse_address(text, length, &number);
    errno = saved_errno;
    if (!parsed || number > UINT16_MAX) {
        return false;
    }
    *address = static_cast<std::uint16_t>(number);
    return true;
}

PlacedChipStatus placed_chips_add(PlacedChips *chips, const char *text, std::size_t length)
{
    std::int64_t number = 0;
    const int saved_errno = errno;
    const bool parsed = parse_address(text, length, &number);
    errno = saved_errno;
    if (!parsed) {
        return PlacedChipStatus::not_a_number;
    }
    // Must come before the cast below, which would cut 0x10050 down to 0x50.
    if (number >= BOARD_ADDRESS_COUNT) {
        return PlacedChipStatus::out_of_range;
    }
    const auto address = static_cast<std::uint16_t>(number);
    if (address < lowest_free_address || address > highest_free_address) {
        return PlacedChipStatus::reserved;
    }
    if (board_chips_built_in_at(address)) {
        return PlacedChipStatus::taken;
    }
    // Asked before the count, so repeating an address when the slots are full is reported as a
    // duplicate, not as one chip too many.
    if (placed_chips_has(chips, address)) {
        return PlacedChipStatus::duplicate;
    }
    if (chips->count == BOARD_REGISTER_SLOTS) {
        return PlacedChipStatus::too_many;
    }
    chips->addresses[chips->count++] = static_cast<std::uint8_t>(address);
    return PlacedChipStatus::ok;
}

// An empty list is valid and adds nothing. An empty entry, as in "0x50,,0x51", has length 0 and
// fails in parse_address. On false, the entries before the bad one stay in chips.
bool placed_chips_parse_list(PlacedChips *chips, const char *list)
{
    const char *at = list;
    while (*at != '\0') {
        const char *comma = std::strchr(at, BOARDSIM_FAULT_SEPARATOR);
        const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - at) : std::strlen(at);
        if (placed_chips_add(chips, at, length) != PlacedChipStatus::ok) {
            return false;
        }
        at += length + (comma != nullptr ? 1 : 0);
        // Without this check the loop would end at the terminator and accept "0x50,".
        if (comma != nullptr && *at == '\0') {
            return false;  // a trailing comma
        }
    }
    return true;
}

bool placed_chips_format(const PlacedChips *chips, char *text, std::size_t text_size)
{
    // Counts a comma for each chip though the first has none: two chips ask for 11 bytes while
    // "0x50,0x51" takes 10 with its terminator. With this room snprintf never truncates, so its
    // return value is what it wrote and can be added to used.
    if (text_size < chips->count * formatted_address_length + 1) {
        return false;
    }
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < chips->count; ++i) {
        used += static_cast<std::size_t>(std::snprintf(text + used, text_size - used, "%s0x%02x", i == 0 ? "" : ",",
                                                       static_cast<unsigned>(chips->addresses[i])));
    }
    return true;
}

// Compares the full 16 bits, so 0x150 doesn't match a chip at 0x50.
bool placed_chips_has(const PlacedChips *chips, std::uint16_t address)
{
    for (std::size_t i = 0; i < chips->count; ++i) {
        if (chips->addresses[i] == address) {
            return true;
        }
    }
    return false;
}

const char *placed_chips_reason(PlacedChipStatus status)
{
    switch (status) {
    case PlacedChipStatus::ok:
        return "a free address";
    case PlacedChipStatus::not_a_number:
        return "not an address (such as 0x50)";
    case PlacedChipStatus::out_of_range:
        return "not a 7-bit address (0x08 to 0x77)";
    case PlacedChipStatus::reserved:
        return "a reserved address (0x00-0x07 and 0x78-0x7f are the bus's own)";
    case PlacedChipStatus::taken:
        return "taken by a chip of the board";
    case PlacedChipStatus::duplicate:
        return "a chip is placed there already (by an earlier --chip)";
    case PlacedChipStatus::too_many:
        // The 10 is written out and has to follow BOARD_REGISTER_SLOTS.
        return "one chip too many (at most 10)";
    }
    return "not an address";
}
