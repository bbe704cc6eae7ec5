// Model of the DS3231 real-time clock (I2C address 0x68) for the simulated board: the register file
// 0x00-0x12 with its auto-incrementing pointer, timekeeping with the chip's calendar, and temperature
// conversions from a die temperature given by the board. Pure code: no I/O, no heap, no globals; the
// board clock is passed in as now_ns and never read here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t DS3231_CHIP_ADDRESS = 0x68;
constexpr std::size_t DS3231_REGISTER_COUNT = 0x13;  // 0x00-0x12

// The chip's whole state. Trivially copyable with fixed-size members only: it lives in the board's
// shared state file. Fields are the model's own; use the functions below.
struct Ds3231Chip {
    std::uint8_t regs[DS3231_REGISTER_COUNT];  // the register file as the bus reads it
    std::uint8_t pointer;                      // register the next read or write byte goes to
    bool converting;                           // a temperature conversion runs (BSY)
    std::int64_t second_started_ns;            // board time at which the second shown in 0x00 began
    std::int64_t conversion_end_ns;            // end of the running conversion
    std::int64_t next_auto_conversion_ns;      // start of the chip's next own 64 s conversion
};

// Registers at power-on (time 00:00:00, weekday 1, date 01-01-00, control 0x1C, status 0x88 with OSF
// set), pointer 0; the chip's power-up temperature conversion is ready at the first message.
void ds3231_power_on(Ds3231Chip *chip, std::int64_t now_ns);

// One I2C message addressed to the chip. Before handling it, the model brings its timekeeping and any
// temperature conversion up to now_ns, so all registers read within one message are one consistent
// snapshot. temperature_c is the die temperature that a conversion ending by now_ns measures.
// write: the first byte sets the register pointer, further bytes go to successive registers
// (auto-increment, wrap 0x12 -> 0x00). len 0 is an address-only write (SMBus quick) and changes nothing.
void ds3231_write(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, const std::uint8_t *data,
                  std::size_t len);
// read: bytes from the pointer on, auto-increment with wrap. A pointer beyond 0x12 (undefined on the
// chip) reads 0xFF, takes no writes and goes on at 0x00.
void ds3231_read(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t *data,
                 std::size_t len);

// For the tests and the fuzz target: one register (after advancing to now_ns) without moving the pointer.
// set_reg has the effects of a bus write of that register (writing seconds restarts the second, CONV
// starts a conversion, read-only bits stay as they are).
std::uint8_t ds3231_get_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg);
void ds3231_set_reg(Ds3231Chip *chip, std::int64_t now_ns, double temperature_c, std::uint8_t reg,
                    std::uint8_t value);
