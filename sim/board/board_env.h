// The environment through which the launcher hands its settings to the preload in every process it
// starts (and in their children, which inherit it).
#pragma once

constexpr const char BOARDSIM_ENV_PREFIX[] = "BOARDSIM_";
constexpr const char *BOARDSIM_ENV_STATE = "BOARDSIM_STATE";                  // state file path
constexpr const char *BOARDSIM_ENV_ISSUE = "BOARDSIM_ISSUE";                  // file served as /etc/issue
constexpr const char *BOARDSIM_ENV_NO_ISSUE = "BOARDSIM_NO_ISSUE";            // "1": /etc/issue is missing
constexpr const char *BOARDSIM_ENV_VOLTAGE = "BOARDSIM_VOLTAGE";              // converter input waveform
constexpr const char *BOARDSIM_ENV_TEMPERATURE = "BOARDSIM_TEMPERATURE";      // die temperature, degrees C
constexpr const char *BOARDSIM_ENV_GPIO = "BOARDSIM_GPIO";                    // simulated sysfs GPIO tree
constexpr const char *BOARDSIM_ENV_TRACE = "BOARDSIM_TRACE";                  // bus trace file
constexpr const char *BOARDSIM_ENV_TRACE_FORMAT = "BOARDSIM_TRACE_FORMAT";    // "ftrace": the kernel's lines
constexpr const char *BOARDSIM_ENV_VIRTUAL_TIME = "BOARDSIM_VIRTUAL_TIME";    // "1": virtual time
constexpr const char *BOARDSIM_ENV_CHIPS = "BOARDSIM_CHIPS";                  // register chips' addresses
constexpr const char *BOARDSIM_ENV_FAULTS = "BOARDSIM_FAULTS";                // fault names, comma-separated
constexpr const char *BOARDSIM_ENV_SIGINT_AT = "BOARDSIM_SIGINT_AT";          // seconds after start
constexpr const char *BOARDSIM_ENV_SIGINT_AT_MESSAGE = "BOARDSIM_SIGINT_AT_MESSAGE";  // 1-based message
constexpr const char *BOARDSIM_ENV_SIGINT_AT_ISSUE = "BOARDSIM_SIGINT_AT_ISSUE";  // "1": in the issue read

constexpr char BOARDSIM_ENV_FLAG_ON[] = "1";
// The trace formats that --trace-format names: the board's own lines, and the kernel's tracepoints'.
constexpr char BOARDSIM_TRACE_FORMAT_BOARD[] = "board";
constexpr char BOARDSIM_TRACE_FORMAT_KERNEL[] = "ftrace";
constexpr char BOARDSIM_FAULT_SEPARATOR = ',';
