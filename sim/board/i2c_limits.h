// What the kernel's i2c-dev accepts, which the board keeps to: programs see the same limits as on the Pi.
#pragma once

#include <cstddef>

// Bytes in one message: a read() or write() is cut to this many, a longer I2C_RDWR message is EINVAL.
constexpr std::size_t I2C_DEV_MAX_MESSAGE_LENGTH = 8192;
