// The preload's settings, read once from the BOARDSIM_* environment that the launcher set up, and the
// rules for the settings' values, which the launcher checks with the same functions.
#pragma once

#include "chips/analog_input.h"
#include "board/board_faults.h"
#include "board/placed_chips.h"

#include <climits>
#include <cstdint>

struct BoardConfig {
    char state_path[PATH_MAX];
    char trace_path[PATH_MAX];  // empty: no trace
    bool trace_kernel_format;   // the lines of the kernel's i2c and smbus tracepoints, not the board's own
    char issue_path[PATH_MAX];  // empty: the built-in Raspbian text
    bool issue_missing;
    char gpio_dir[PATH_MAX];    // empty: /sys/class/gpio is not simulated
    bool virtual_time;
    double temperature_c;
    AnalogInput voltage;
    BoardFaults faults;
    PlacedChips chips;                 // the register chips placed with --chip
    bool sigint_at_set;
    std::int64_t sigint_at_ns;         // board time after the program's start
    std::int64_t sigint_at_message;    // 1-based; 0: none
    bool sigint_at_issue;              // SIGINT inside the first read of /etc/issue
};

// Default die temperature of the clock chip when none is given.
constexpr double BOARD_DEFAULT_TEMPERATURE_C = 25.25;
// The range of the clock chip's temperature register: a signed byte of degrees and two bits of quarters.
constexpr double BOARD_LOWEST_TEMPERATURE_C = -128.0;
constexpr double BOARD_HIGHEST_TEMPERATURE_C = 127.75;

// A die temperature in degrees Celsius: a decimal number (no leading blank, nothing after it) within
// the register's range. False, leaving degrees alone, on anything else.
bool board_temperature_parse(const char *text, double *degrees);
// A bus message number: decimal digits only, 1 for the first message, up to INT64_MAX. False, leaving
// number alone, on anything else.
bool board_message_number_parse(const char *text, std::int64_t *number);

// Fills config from the environment. Returns 0, or -EINVAL when a value cannot be honoured (a path
// longer than the kernel takes, a value that breaks its rule, a default state directory that is not
// private): each such value is named on standard error, and the board must then not run its bus.
int board_config_load(BoardConfig *config);
