// I2C back end over the kernel's i2c-dev character device: one descriptor, one bound chip address.
#pragma once

#include <cstdint>

struct HARDWARE_I2C {
    std::int32_t fd;  // descriptor of the open bus; 0 until opened, keeps its number after the close
};

// The back end's one record, zero-initialised; every transfer goes through its descriptor.
extern HARDWARE_I2C hardware_i2c;

// Opens the bus device read-write, never as descriptor 0, 1 or 2 (a lower number is moved up); on
// failure reports and ends the process with status 1.
void DEV_HARDWARE_I2C_begin(const char *i2c_device);
// Closes the descriptor that begin opened; does nothing when none is open.
void DEV_HARDWARE_I2C_end(void);
// Whether begin has opened a descriptor that end has not closed yet.
bool DEV_HARDWARE_I2C_isOpen(void);
// Binds a 7-bit chip address to the descriptor; on failure, or with no bus open, reports and ends the
// process with status 1.
void DEV_HARDWARE_I2C_setSlaveAddress(std::uint8_t addr);

// Transfers while no bus is open (before begin, after end) reach no descriptor, whatever number the
// record holds, and deliver nothing, as a chip that does not answer.
//
// One write message of len bytes. Always 0: transfers are not checked.
std::uint8_t DEV_HARDWARE_I2C_write(const char *buf, std::uint32_t len);
// A one-byte write of the register address, then a separate read message of len bytes. Always 0.
std::uint8_t DEV_HARDWARE_I2C_read(std::uint8_t reg, char *buf, std::uint32_t len);
// One read message of len bytes with no register-address write before it. Always 0.
std::uint8_t DEV_HARDWARE_I2C_Onlyread(char *buf, std::uint32_t len);
