// The preload's settings, read once from the BOARDSIM_* environment that the launcher set up.
#pragma once

#include "chips/analog_input.h"
#include "board/board_faults.h"

#include <climits>
#include <cstdint>

struct BoardConfig {
    char state_path[PATH_MAX];
    char trace_path[PATH_MAX];  // empty: no trace
    char issue_path[PATH_MAX];  // empty: the built-in Raspbian text
    bool issue_missing;
    char gpio_dir[PATH_MAX];    // empty: /sys/class/gpio is not simulated
    bool virtual_time;
    double temperature_c;
    AnalogInput voltage;
    BoardFaults faults;
    bool sigint_at_set;
    std::int64_t sigint_at_ns;         // board time after the program's start
    std::int64_t sigint_at_message;    // 1-based; 0: none
    bool sigint_at_issue;              // SIGINT inside the first read of /etc/issue
};

// Default die temperature of the clock chip when none is given.
constexpr double BOARD_DEFAULT_TEMPERATURE_C = 25.25;

// Fills config from the environment; values that do not parse keep their defaults.
void board_config_load(BoardConfig *config);
