// One message on the bus: what the board's chips receive and the traces show.
#pragma once

#include <cstddef>
#include <cstdint>

struct BusMessage {
    std::uint16_t address;  // 7-bit
    bool read;
    std::uint8_t *data;     // written from, or read into
    std::size_t length;
    // The message's flags beyond I2C_M_RD as the kernel's i2c tracepoints show them: I2C_M_DMA_SAFE
    // for the buffers that i2c-dev and the SMBus emulation allocate, I2C_CLIENT_PEC for a client with PEC.
    std::uint16_t flags = 0;
};
