// Register contents as test data: a pattern of 256 bytes, and the text that i2cdump prints for them in
// byte mode (its own format, written out here independently of the board's parser).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace registerdump {

using Registers = std::array<std::uint8_t, 256>;

// Every value once, none in its own register, so a wrong register or an off-by-one shows.
inline Registers pattern()
{
    Registers regs{};
    for (unsigned i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint8_t>(i * 7 + 0x35);
    return regs;
}

inline std::string binary(const Registers &regs)
{
    return std::string(regs.begin(), regs.end());
}

// i2cdump's view of one byte in its ascii column.
inline char ascii(std::uint8_t value)
{
    if (value == 0x00 || value == 0xff) return '.';
    if (value < 32 || value >= 127) return '?';
    return static_cast<char>(value);
}

// `i2cdump -y 1 ADDR` of a chip with these registers, where the registers in unreadable fail.
inline std::string dump_text(const Registers &regs, const std::set<unsigned> &unreadable = {})
{
    std::string text = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    char cell[8];
    for (unsigned row = 0; row < 256; row += 16) {
        std::snprintf(cell, sizeof cell, "%02x: ", row);
        text += cell;
        std::string shown;
        for (unsigned reg = row; reg < row + 16; ++reg) {
            const bool fails = unreadable.count(reg) != 0;
            std::snprintf(cell, sizeof cell, "%02x ", regs[reg]);
            text += fails ? std::string("XX ") : std::string(cell);
            shown += fails ? 'X' : ascii(regs[reg]);
        }
        text += "   " + shown + "\n";
    }
    return text;
}

}  // namespace registerdump
