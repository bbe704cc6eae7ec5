// Driver for the ADS1113 16-bit analog-to-digital converter (I2C address 0x48, ADDR pin to GND): puts
// it into continuous conversion and reads the latest result as a raw code or in volts. Each register
// access is a pointer write, then for a read a separate two-byte read, most significant byte first,
// through the device layer's I2C_Write_nByte and I2C_Read_nByte. The driver keeps no state and checks
// no transfer: a read that delivers nothing leaves the pointer byte and a zero in its buffer.
#pragma once

#include <cstdint>

// Binds the device layer to 0x48 (ends the process with status 1 if the bus cannot be opened or the
// address bound) and starts continuous conversion at 860 samples per second. Call once, first.
void ADS1113_Init(void);
// One 3-byte write: the register pointer, then the value's high and low byte.
void ADS1113_Write_Reg(std::uint8_t reg, std::uint16_t value);
// The pointer written alone, then two bytes read and assembled high byte first.
std::uint16_t ADS1113_Read_Reg(std::uint8_t reg);
// The latest conversion result, its two's complement bit pattern in an unsigned word.
std::uint16_t ADS1113_ReadData(void);
// The latest conversion result in volts on the fixed +-2.048 V full scale, so that both extreme codes
// give exactly +-2.048 (rounded to single precision) and -1 gives negative zero.
float ADS1113_GetValue(void);
