// Model of the ADS1113 16-bit analog-to-digital converter (I2C address 0x48, ADDR to ground) for the
// simulated board: pointer, config, conversion and threshold registers, continuous and single-shot
// conversions of an AnalogInput in volts at the configured data rate. Pure code: no I/O, no heap, no
// globals; the board clock is passed in as now_ns and never read here.
#pragma once

#include "chips/analog_input.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t ADS1113_CHIP_ADDRESS = 0x48;

// The chip's whole state. Trivially copyable with fixed-size members only: it lives in the board's
// shared state file. Fields are the model's own; use the functions below.
struct Ads1113Chip {
    std::uint16_t config;      // as last written; OS is not stored but derived from `converting`
    std::uint16_t conversion;  // latest result, 16-bit two's complement
    std::uint16_t lo_thresh;
    std::uint16_t hi_thresh;
    std::uint8_t pointer;      // 0 conversion, 1 config, 2 Lo_thresh, 3 Hi_thresh
    bool converting;           // a conversion runs (continuous mode, or a single shot not yet done)
    std::int64_t conversion_end_ns;  // end of the running conversion
};

// Config 0x8583 (single-shot, powered down), Lo_thresh 0x8000, Hi_thresh 0x7FFF, conversion 0,
// pointer 0, no conversion yet.
void ads1113_power_on(Ads1113Chip *chip, std::int64_t now_ns);

// One I2C message addressed to the chip; the model first brings its conversions up to now_ns, sampling
// the input at the end of each conversion. write: the first byte's two low bits set the pointer; the
// next two bytes, most significant first, go to that register (conversion is read-only). read: the
// register at the pointer, most significant byte first (a longer read repeats it); the pointer stays.
// Only a complete 3-byte write changes a register; a 1- or 2-byte write only sets the pointer.
void ads1113_write(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, const std::uint8_t *data,
                   std::size_t len);
void ads1113_read(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input, std::uint8_t *data,
                  std::size_t len);

// The bus calls this on a write of 0x06 to address 0x00: registers back to their power-on values.
void ads1113_general_call_reset(Ads1113Chip *chip, std::int64_t now_ns);

// For tests: the register at that pointer value as a read would return it now; the pointer stays.
std::uint16_t ads1113_get_reg(Ads1113Chip *chip, std::int64_t now_ns, const AnalogInput *input,
                              std::uint8_t pointer);
