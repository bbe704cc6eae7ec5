// Reads BOARDSIM_* once. The launcher has checked every value, so a bad one (from a hand-made
// environment) is quietly replaced by its default rather than stopping the program.
#include "board/board_config.h"

#include "board/board_env.h"
#include "board/board_state.h"
#include "board/decimal_seconds.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int decimal_base = 10;

void copy_path(char (&destination)[PATH_MAX], const char *variable)
{
    const char *value = std::getenv(variable);
    destination[0] = '\0';
    if (value != nullptr && std::strlen(value) < PATH_MAX) {
        std::strcpy(destination, value);
    }
}

bool flag_set(const char *variable)
{
    const char *value = std::getenv(variable);
    return value != nullptr && std::strcmp(value, BOARDSIM_ENV_FLAG_ON) == 0;
}

double temperature_from(const char *value)
{
    if (value == nullptr || *value == '\0') {
        return BOARD_DEFAULT_TEMPERATURE_C;
    }
    char *end = nullptr;
    const double degrees = std::strtod(value, &end);
    return *end == '\0' && std::isfinite(degrees) ? degrees : BOARD_DEFAULT_TEMPERATURE_C;
}

std::int64_t message_number_from(const char *value)
{
    if (value == nullptr || *value == '\0') {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value, &end, decimal_base);
    return errno == 0 && *end == '\0' && number > 0 ? number : 0;
}

}  // namespace

void board_config_load(BoardConfig *config)
{
    const int saved_errno = errno;
    std::memset(config, 0, sizeof *config);
    copy_path(config->state_path, BOARDSIM_ENV_STATE);
    if (config->state_path[0] == '\0') {
        board_state_default_path(config->state_path, sizeof config->state_path);
    }
    copy_path(config->trace_path, BOARDSIM_ENV_TRACE);
    copy_path(config->issue_path, BOARDSIM_ENV_ISSUE);
    config->issue_missing = flag_set(BOARDSIM_ENV_NO_ISSUE);
    copy_path(config->gpio_dir, BOARDSIM_ENV_GPIO);
    config->virtual_time = flag_set(BOARDSIM_ENV_VIRTUAL_TIME);
    config->temperature_c = temperature_from(std::getenv(BOARDSIM_ENV_TEMPERATURE));

    const char *voltage = std::getenv(BOARDSIM_ENV_VOLTAGE);
    if (voltage == nullptr || !analog_input_parse(voltage, &config->voltage)) {
        analog_input_parse("0", &config->voltage);
    }
    const char *faults = std::getenv(BOARDSIM_ENV_FAULTS);
    if (faults != nullptr) {
        board_faults_parse_list(&config->faults, faults);
    }
    const char *sigint_at = std::getenv(BOARDSIM_ENV_SIGINT_AT);
    config->sigint_at_set = sigint_at != nullptr && decimal_seconds_parse(sigint_at, &config->sigint_at_ns);
    config->sigint_at_message = message_number_from(std::getenv(BOARDSIM_ENV_SIGINT_AT_MESSAGE));
    config->sigint_at_issue = flag_set(BOARDSIM_ENV_SIGINT_AT_ISSUE);
    errno = saved_errno;
}
