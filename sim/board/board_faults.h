// Faults that the simulated board can inject, parsed from their names ("no-bus", "absent=0x68", ...).
// Shared by the launcher, which checks the names, and the preload, which applies them.
#pragma once

#include <cstdint>

constexpr int BOARD_ADDRESS_COUNT = 128;  // 7-bit I2C addresses

struct BoardFaults {
    bool no_bus;        // open of the bus device fails with ENOENT
    bool bind_refused;  // I2C_SLAVE and I2C_SLAVE_FORCE fail with EBUSY
    bool close_fails;   // close of a bus descriptor releases it, then returns -1 with EIO
    bool empty_reads;   // read() on the bus returns 0 and delivers nothing
    std::int64_t slow_ns;  // each bus message takes this long (0: as fast as the host allows)
    bool absent[BOARD_ADDRESS_COUNT];  // chips that do not acknowledge their address
};

// Adds the one fault that name (up to end, or to its terminator when end is nullptr) stands for;
// false when it names none.
bool board_fault_add(BoardFaults *faults, const char *name, const char *end);
// Adds every fault of a comma-separated list; false (after adding the good ones) on a bad name.
bool board_faults_parse_list(BoardFaults *faults, const char *list);
