// Reads BOARDSIM_* once. The launcher has checked every value with the same rules; a value that breaks
// them can only come from a hand-made environment, and is reported rather than replaced by a default,
// so that no program runs on a board other than the one it was given.
#include "board/board_config.h"

#include "board/board_env.h"
#include "chips/analog_input.h"
#include "board/decimal_seconds.h"
#include "board/real_libc.h"
#include "board/state_location.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int decimal_base = 10;
// A reason may name a directory; the line adds "boardsim: ", the variable's name and the line feed.
constexpr std::size_t reason_size = PATH_MAX + 128;
constexpr std::size_t line_size = reason_size + 64;

// The set-up reads the settings once, in one thread, which may have a small stack: the texts of its
// reports live here rather than on that stack.
char report_reason[reason_size];
char report_line[line_size];

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void report(const char *variable, const char *why)
{
    std::snprintf(report_line, sizeof report_line, "boardsim: %s: %s\n", variable, why);
    real_libc_report(report_line);
}

// Copies the variable's value (empty when unset); -ENAMETOOLONG when it is longer than a path can be.
int copy_path(char (&destination)[PATH_MAX], const char *variable)
{
    const char *value = std::getenv(variable);
    destination[0] = '\0';
    if (value == nullptr) {
        return 0;
    }
    // The board finds its files again by their paths (it keeps no descriptor of them between calls),
    // so a relative path (from a hand-made environment) is made absolute once, before the program can
    // change its directory, as the launcher makes every path it sets.
    char directory[PATH_MAX] = {};
    if (value[0] != '\0' && value[0] != '/' && getcwd(directory, sizeof directory - 1) == nullptr) {
        std::snprintf(report_reason, sizeof report_reason, "relative path, and no working directory: %s", std::strerror(errno));
        report(variable, report_reason);
        return -ENOENT;
    }
    const std::size_t length = std::strlen(value) + (directory[0] != '\0' ? std::strlen(directory) + 1 : 0);
    if (length >= PATH_MAX) {
        std::snprintf(report_reason, sizeof report_reason, "path too long (%zu bytes, at most %d)", length, PATH_MAX - 1);
        report(variable, report_reason);
        return -ENAMETOOLONG;
    }
    std::snprintf(destination, sizeof destination, "%s%s%s", directory, directory[0] != '\0' ? "/" : "", value);
    return 0;
}

bool flag_set(const char *variable)
{
    const char *value = std::getenv(variable);
    return value != nullptr && std::strcmp(value, BOARDSIM_ENV_FLAG_ON) == 0;
}

int load_state_path(BoardConfig *config)
{
    if (copy_path(config->state_path, BOARDSIM_ENV_STATE) != 0) {
        return -EINVAL;
    }
    if (config->state_path[0] != '\0') {
        return 0;
    }
    if (board_state_default_path(config->state_path, sizeof config->state_path, report_reason, sizeof report_reason) != 0) {
        config->state_path[0] = '\0';
        report(BOARDSIM_ENV_STATE, report_reason);
        return -EINVAL;
    }
    return 0;
}

int load_paths(BoardConfig *config)
{
    const int state = load_state_path(config);
    const int trace = copy_path(config->trace_path, BOARDSIM_ENV_TRACE);
    const int issue = copy_path(config->issue_path, BOARDSIM_ENV_ISSUE);
    const int gpio = copy_path(config->gpio_dir, BOARDSIM_ENV_GPIO);
    return state == 0 && trace == 0 && issue == 0 && gpio == 0 ? 0 : -EINVAL;
}

// The values with a rule of their own: unset keeps the default, a value that breaks its rule is reported.
int load_values(BoardConfig *config)
{
    int result = 0;
    const char *temperature = std::getenv(BOARDSIM_ENV_TEMPERATURE);
    config->temperature_c = BOARD_DEFAULT_TEMPERATURE_C;
    if (temperature != nullptr && !board_temperature_parse(temperature, &config->temperature_c)) {
        report(BOARDSIM_ENV_TEMPERATURE, "not a temperature from -128 to 127.75 degrees Celsius");
        result = -EINVAL;
    }
    const char *voltage = std::getenv(BOARDSIM_ENV_VOLTAGE);
    analog_input_parse("0", &config->voltage);
    if (voltage != nullptr && !analog_input_parse(voltage, &config->voltage)) {
        report(BOARDSIM_ENV_VOLTAGE, "not an input waveform");
        result = -EINVAL;
    }
    const char *sigint_at = std::getenv(BOARDSIM_ENV_SIGINT_AT);
    config->sigint_at_set = sigint_at != nullptr;
    if (sigint_at != nullptr && !decimal_seconds_parse(sigint_at, &config->sigint_at_ns)) {
        config->sigint_at_set = false;
        report(BOARDSIM_ENV_SIGINT_AT, "not a number of seconds");
        result = -EINVAL;
    }
    const char *sigint_at_message = std::getenv(BOARDSIM_ENV_SIGINT_AT_MESSAGE);
    if (sigint_at_message != nullptr && !board_message_number_parse(sigint_at_message, &config->sigint_at_message)) {
        report(BOARDSIM_ENV_SIGINT_AT_MESSAGE, "not a message number (1 for the first message)");
        result = -EINVAL;
    }
    return result;
}

int load_trace_format(BoardConfig *config)
{
    const char *format = std::getenv(BOARDSIM_ENV_TRACE_FORMAT);
    config->trace_kernel_format = format != nullptr && std::strcmp(format, BOARDSIM_TRACE_FORMAT_KERNEL) == 0;
    if (format != nullptr && !config->trace_kernel_format && std::strcmp(format, BOARDSIM_TRACE_FORMAT_BOARD) != 0) {
        report(BOARDSIM_ENV_TRACE_FORMAT, "not a trace format (board or ftrace)");
        return -EINVAL;
    }
    return 0;
}

int load_chips(BoardConfig *config)
{
    const char *chips = std::getenv(BOARDSIM_ENV_CHIPS);
    if (chips != nullptr && !placed_chips_parse_list(&config->chips, chips)) {
        config->chips.count = 0;
        report(BOARDSIM_ENV_CHIPS, "not a list of free chip addresses");
        return -EINVAL;
    }
    return 0;
}

}  // namespace

bool board_temperature_parse(const char *text, double *degrees)
{
    // Plain decimal, as every number the board takes (no hexadecimal, no white space).
    if (text == nullptr || text[0] == '\0' || analog_input_decimal_length(text) != std::strlen(text)) {
        return false;
    }
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < BOARD_LOWEST_TEMPERATURE_C ||
        value > BOARD_HIGHEST_TEMPERATURE_C) {
        return false;
    }
    *degrees = value;
    return true;
}

bool board_message_number_parse(const char *text, std::int64_t *number)
{
    if (text == nullptr || !is_digit(text[0])) {
        return false;
    }
    std::int64_t value = 0;
    for (const char *at = text; *at != '\0'; ++at) {
        const int digit = *at - '0';
        if (!is_digit(*at) || value > (INT64_MAX - digit) / decimal_base) {
            return false;
        }
        value = value * decimal_base + digit;
    }
    if (value < 1) {
        return false;
    }
    *number = value;
    return true;
}

int board_config_load(BoardConfig *config)
{
    const int saved_errno = errno;
    std::memset(config, 0, sizeof *config);
    const int paths = load_paths(config);
    config->issue_missing = flag_set(BOARDSIM_ENV_NO_ISSUE);
    config->virtual_time = flag_set(BOARDSIM_ENV_VIRTUAL_TIME);
    const int values = load_values(config);
    const char *faults = std::getenv(BOARDSIM_ENV_FAULTS);
    int fault_list = 0;
    if (faults != nullptr && board_faults_parse_list(&config->faults, faults) != 0) {
        report(BOARDSIM_ENV_FAULTS, "not a list of faults");
        fault_list = -EINVAL;
    }
    config->sigint_at_issue = flag_set(BOARDSIM_ENV_SIGINT_AT_ISSUE);
    const int chip_list = load_chips(config);
    const int trace_format = load_trace_format(config);
    errno = saved_errno;
    return paths == 0 && values == 0 && fault_list == 0 && chip_list == 0 && trace_format == 0 ? 0 : -EINVAL;
}
