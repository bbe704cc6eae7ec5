// Units of the board clock, which counts nanoseconds: the chip models, the board and the preload all
// reckon with these.
#pragma once

#include <cstdint>

constexpr std::int64_t BOARD_NS_PER_SECOND = 1000000000;
constexpr std::int64_t BOARD_NS_PER_MS = 1000000;
