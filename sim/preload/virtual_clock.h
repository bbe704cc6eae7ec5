// The program's own clocks in virtual time: with --virtual-time, CLOCK_MONOTONIC, CLOCK_BOOTTIME and
// their raw and coarse kin read the board clock, and CLOCK_REALTIME (with CLOCK_TAI, gettimeofday and
// time) reads a fixed epoch plus the board clock, so that what a program measures is what its sleeps
// slept. The process and thread CPU clocks stay the host's. Without virtual time every clock is the
// host's, untouched.
#pragma once

#include <cstdint>
#include <ctime>

// Whether clock reads the board clock now (virtual time on, and a clock that counts elapsed time).
bool virtual_clock_follows(clockid_t clock);
// The clock's reading: virtual where virtual_clock_follows() says so, else the host's. 0 or -errno.
int virtual_clock_read(clockid_t clock, struct timespec *now);
// Whether virtual time is on (the board set up first).
bool virtual_clock_on(void);
// A clock that follows the board, in nanoseconds: the board clock, or the epoch plus it for the wall clocks.
std::int64_t virtual_clock_ns(clockid_t clock);
