// The C library's 64-bit time records of a 32-bit glibc (2.34 on), which programs built with
// _TIME_BITS=64 pass to the *_time64 and *64 entry points instead of struct timespec and timeval.
#pragma once

#include <cstdint>

#if defined(__GLIBC__) && __WORDSIZE == 32 && __GLIBC_PREREQ(2, 34)
#define BOARDSIM_TIME64_ENTRIES 1

struct Timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;  // little-endian layout of glibc's struct __timespec64
    std::int32_t padding;
};

struct Timeval64 {
    std::int64_t tv_sec;
    std::int64_t tv_usec;
};
#endif
