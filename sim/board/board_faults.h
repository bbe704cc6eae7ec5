// Faults that the simulated board can inject, parsed from their texts
// "KIND[=ARG][@FROM[-UNTIL]]": no-bus, bind-refused, close-fails, absent=ADDR, nack=ADDR, slow=MS,
// timeout=MS. FROM and UNTIL are a bus message number ("5", counted from 1 in each process, as
// --sigint-at-message counts) or board seconds since the program started ("2.5s", as --sigint-at
// counts); the fault holds from FROM up to, not including, UNTIL. Without "@" it holds for the whole
// run. Shared by the launcher, which checks the texts, and the fault point, which applies them.
#pragma once

#include <cstdint>

constexpr int BOARD_ADDRESS_COUNT = 128;  // 7-bit I2C addresses
constexpr int BOARD_MAX_FAULTS = 32;

enum class FaultKind : std::uint8_t {
    no_bus,        // open of the bus device fails with ENOENT
    bind_refused,  // I2C_SLAVE fails with EBUSY, as when a kernel driver holds the address
    close_fails,   // close of a bus descriptor releases it, then returns -1 with EIO
    // The chip at the address does not acknowledge (EREMOTEIO): named "absent" for a whole run, "nack"
    // for a chip that stops acknowledging from a moment on; to the bus both are the same.
    nack,
    slow,          // each bus message takes the given time
    timeout,       // each bus message fails with ETIMEDOUT after the given time, as on a stuck bus
};

enum class FaultBoundUnit : std::uint8_t {
    none,     // FROM: the start of the run; UNTIL: its end
    message,  // a bus message number
    time,     // board time since the program started, in nanoseconds
};

struct FaultBound {
    FaultBoundUnit unit;
    std::int64_t value;
};

struct Fault {
    FaultKind kind;
    std::int64_t argument;  // absent, nack: the address; slow, timeout: nanoseconds
    FaultBound from;
    FaultBound until;
};

struct BoardFaults {
    Fault list[BOARD_MAX_FAULTS];
    int count;
};

// Adds the one fault that text (up to end, or to its terminator when end is nullptr) specifies: 0,
// -EINVAL when it names no fault, -ENOSPC when the list is full.
int board_fault_add(BoardFaults *faults, const char *text, const char *end);
// Adds every fault of a comma-separated list: 0, or (after adding the good ones) the last error.
int board_faults_parse_list(BoardFaults *faults, const char *list);
