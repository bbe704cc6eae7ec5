// The entry point every fuzz target defines and libFuzzer (or replay_main.cpp) calls, once per input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
