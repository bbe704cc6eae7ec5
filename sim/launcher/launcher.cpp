// boardsim: runs a program on the simulated board. Checks the options, prepares the state, trace and
// GPIO files, hands the settings to the preload library through BOARDSIM_* variables, adds the library
// to LD_PRELOAD and execs the program (searching PATH).
#include "chips/analog_input.h"
#include "board/board_clock.h"
#include "board/board_env.h"
#include "board/board_faults.h"
#include "board/board_state.h"
#include "board/decimal_seconds.h"
#include "board/own_file.h"
#include "board/trace.h"
#include "launcher/emulated_exec.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr int exit_bad_usage = 2;
constexpr int exit_cannot_run = 127;
constexpr int decimal_base = 10;
constexpr mode_t created_dir_mode = 0755;
constexpr mode_t created_file_mode = 0644;
// The range of the clock chip's temperature register: a signed byte of degrees and two bits of quarters.
constexpr double lowest_temperature_c = -128.0;
constexpr double highest_temperature_c = 127.75;
constexpr const char *preload_variable = "LD_PRELOAD";
// Installed, the library sits in a private directory under lib/; in the build tree, beside the others.
constexpr const char *preload_library_relative[] = {BOARDSIM_PRELOAD_INSTALLED_RELATIVE_PATH,
                                                    BOARDSIM_PRELOAD_RELATIVE_PATH};

// Room for the environment handed to the program and for the values the launcher adds to it.
constexpr int max_environment = 8192;
constexpr int added_variables = 16;
constexpr std::size_t variable_size = PATH_MAX + 64;
constexpr std::size_t preload_size = 4 * PATH_MAX;
constexpr std::size_t faults_size = 1024;
constexpr std::size_t message_size = 2 * PATH_MAX + 256;
constexpr std::size_t gpio_file_name_size = 16;  // "/unexport" and the terminator

constexpr const char *help_text =
    "Usage: boardsim [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
    "Runs PROGRAM on a simulated board: /dev/i2c-1 carries a DS3231 clock at 0x68 and an ADS1113\n"
    "converter at 0x48, /etc/issue reads as on Raspbian, and every process started from PROGRAM shares\n"
    "the board through its state file.\n"
    "\n"
    "Options:\n"
    "  --state FILE            state file of the board (default $XDG_RUNTIME_DIR/boardsim.state,\n"
    "                          else /tmp/boardsim-<uid>.state); made at power-on when missing\n"
    "  --reset                 start from a board at power-on (recreate the state file)\n"
    "  --issue FILE            serve /etc/issue from FILE (default: \"Raspbian GNU/Linux 12 \\n \\l\")\n"
    "  --no-issue              /etc/issue is missing\n"
    "  --voltage SPEC          the converter's input in volts: a constant such as 1.024, or\n"
    "                          sine:AMP,OFFSET,PERIOD_S, square:AMP,OFFSET,PERIOD_S,\n"
    "                          triangle:AMP,OFFSET,PERIOD_S (default 0)\n"
    "  --temperature DEGREES   the clock chip's die temperature in degrees Celsius (default 25.25)\n"
    "  --gpio DIR              serve /sys/class/gpio from a simulated sysfs tree in DIR (made if missing)\n"
    "  --trace FILE            write the bus trace to FILE (emptied now, then appended by every process)\n"
    "  --virtual-time          sleeps return at once and move a virtual board clock on\n"
    "  --fault NAME            inject a fault (repeatable): no-bus, bind-refused, close-fails,\n"
    "                          absent=ADDR (the chip at ADDR does not acknowledge), empty-reads\n"
    "  --sigint-at SECONDS     raise SIGINT in the program once the board clock has run SECONDS since\n"
    "                          it started (once per process)\n"
    "  --sigint-at-message N   raise SIGINT in the program inside its Nth bus message (once)\n"
    "  --help                  show this help and exit\n"
    "\n"
    "Exit status: PROGRAM's; 2 for a bad option or value; 127 when PROGRAM cannot be run.\n";

struct LauncherOptions {
    const char *state;
    bool reset;
    const char *issue;
    bool no_issue;
    const char *voltage;
    const char *temperature;
    const char *gpio;
    const char *trace;
    bool virtual_time;
    char faults[faults_size];
    const char *sigint_at;
    const char *sigint_at_message;
    int program;  // index in argv; 0 when none was given
};

// Reports a bad option or value and ends with status 2 before anything is run.
[[noreturn]] __attribute__((format(printf, 2, 3))) void usage_error(const char *option, const char *format, ...)
{
    std::fprintf(stderr, "boardsim: %s: ", option);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\nTry 'boardsim --help' for more information.\n");
    std::exit(exit_bad_usage);
}

void add_fault(LauncherOptions *options, const char *name)
{
    BoardFaults check = {};
    if (!board_fault_add(&check, name, nullptr)) {
        usage_error("--fault", "unknown fault '%s' (no-bus, bind-refused, close-fails, absent=ADDR, empty-reads)", name);
    }
    const std::size_t used = std::strlen(options->faults);
    const int added = std::snprintf(options->faults + used, sizeof options->faults - used, "%s%s",
                                    used == 0 ? "" : ",", name);
    if (added < 0 || used + static_cast<std::size_t>(added) >= sizeof options->faults) {
        usage_error("--fault", "too many faults at '%s'", name);
    }
}

struct ValueOption {
    const char *name;
    const char *LauncherOptions::*value;
};

constexpr ValueOption value_options[] = {
    {"--state", &LauncherOptions::state},         {"--issue", &LauncherOptions::issue},
    {"--voltage", &LauncherOptions::voltage},     {"--temperature", &LauncherOptions::temperature},
    {"--gpio", &LauncherOptions::gpio},           {"--trace", &LauncherOptions::trace},
    {"--sigint-at", &LauncherOptions::sigint_at}, {"--sigint-at-message", &LauncherOptions::sigint_at_message},
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; nullptr when arg is another option.
const char *option_value(const char *name, int argc, char **argv, int *index)
{
    const char *arg = argv[*index];
    const std::size_t length = std::strlen(name);
    // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker): argv[i] is never null for i < argc.
    if (std::strncmp(arg, name, length) != 0) {
        return nullptr;
    }
    if (arg[length] == '=') {
        return arg + length + 1;
    }
    if (arg[length] != '\0') {
        return nullptr;
    }
    if (*index + 1 >= argc) {
        usage_error(name, "missing value");
    }
    ++*index;
    return argv[*index];
}

[[noreturn]] void print_help(void)
{
    std::fputs(help_text, stdout);
    std::exit(0);
}

bool parse_flag(LauncherOptions *options, const char *arg)
{
    if (std::strcmp(arg, "--help") == 0) {
        print_help();
    }
    if (std::strcmp(arg, "--reset") == 0) {
        options->reset = true;
    } else if (std::strcmp(arg, "--no-issue") == 0) {
        options->no_issue = true;
    } else if (std::strcmp(arg, "--virtual-time") == 0) {
        options->virtual_time = true;
    } else {
        return false;
    }
    return true;
}

void parse_options(LauncherOptions *options, int argc, char **argv)
{
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            break;  // the program
        }
        if (parse_flag(options, arg)) {
            continue;
        }
        const char *fault = option_value("--fault", argc, argv, &i);
        if (fault != nullptr) {
            add_fault(options, fault);
            continue;
        }
        bool known = false;
        for (const ValueOption &option : value_options) {
            const char *value = option_value(option.name, argc, argv, &i);
            if (value != nullptr) {
                options->*option.value = value;
                known = true;
                break;
            }
        }
        if (!known) {
            usage_error(arg, "unknown option");
        }
    }
    options->program = i < argc ? i : 0;
}

void check_values(const LauncherOptions &options)
{
    if (options.state != nullptr && options.state[0] == '\0') {
        usage_error("--state", "no file given");
    }
    if (options.trace != nullptr && options.trace[0] == '\0') {
        usage_error("--trace", "no file given");
    }
    if (options.gpio != nullptr && options.gpio[0] == '\0') {
        usage_error("--gpio", "no directory given");
    }
    if (options.issue != nullptr && options.no_issue) {
        usage_error("--issue", "cannot be combined with --no-issue");
    }
    if (options.issue != nullptr && access(options.issue, R_OK) != 0) {
        usage_error("--issue", "cannot read '%s'", options.issue);
    }
    AnalogInput input = {};
    if (options.voltage != nullptr && !analog_input_parse(options.voltage, &input)) {
        usage_error("--voltage", "bad input '%s' (a number of volts, or sine:AMP,OFFSET,PERIOD_S, square:..., triangle:...)",
                    options.voltage);
    }
    if (options.temperature != nullptr) {
        char *end = nullptr;
        const double degrees = std::strtod(options.temperature, &end);
        if (options.temperature[0] == '\0' || *end != '\0' || !std::isfinite(degrees) ||
            degrees < lowest_temperature_c || degrees > highest_temperature_c) {
            usage_error("--temperature", "bad temperature '%s' (degrees Celsius from -128 to 127.75)", options.temperature);
        }
    }
    std::int64_t ns = 0;
    if (options.sigint_at != nullptr && !decimal_seconds_parse(options.sigint_at, &ns)) {
        usage_error("--sigint-at", "bad time '%s' (seconds, such as 2 or 11.05)", options.sigint_at);
    }
    if (options.sigint_at_message != nullptr) {
        char *end = nullptr;
        errno = 0;
        const long long number = std::strtoll(options.sigint_at_message, &end, decimal_base);
        if (options.sigint_at_message[0] < '0' || options.sigint_at_message[0] > '9' || *end != '\0' || errno != 0 ||
            number < 1) {
            usage_error("--sigint-at-message", "bad message number '%s' (1 for the first message)",
                        options.sigint_at_message);
        }
    }
}

// path made absolute against the working directory, so a program that changes directory still finds it.
void absolute_path(const char *path, char (&out)[PATH_MAX], const char *option)
{
    char cwd[PATH_MAX];
    if (path[0] == '/') {
        if (std::strlen(path) >= sizeof out) {
            usage_error(option, "path too long: '%s'", path);
        }
        std::strcpy(out, path);
        return;
    }
    if (getcwd(cwd, sizeof cwd) == nullptr || std::snprintf(out, sizeof out, "%s/%s", cwd, path) >= static_cast<int>(sizeof out)) {
        usage_error(option, "path too long: '%s'", path);
    }
}

void prepare_state(const char *path, const LauncherOptions &options)
{
    const std::int64_t power_on_ns = options.virtual_time ? 0 : board_clock_host_ns();
    BoardState *state = nullptr;
    const BoardStateResult result = board_state_map(path, options.reset, power_on_ns, &state);
    if (result.status != BoardStateStatus::ok) {
        char text[message_size];
        board_state_describe(result, path, text, sizeof text);
        usage_error("--state", "%s", text);
    }
}

bool make_directories(const char *path)
{
    char partial[PATH_MAX];
    std::strcpy(partial, path);
    for (char *slash = std::strchr(partial + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdir(partial, created_dir_mode) != 0 && errno != EEXIST) {
            return false;
        }
        *slash = '/';
    }
    return mkdir(partial, created_dir_mode) == 0 || errno == EEXIST;
}

bool create_file(const char *path, int extra_flags)
{
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, created_file_mode);
    if (fd < 0) {
        return false;
    }
    real_close(fd);
    return true;
}

void prepare_gpio(const char *dir)
{
    char export_path[PATH_MAX + gpio_file_name_size];
    char unexport_path[PATH_MAX + gpio_file_name_size];
    std::snprintf(export_path, sizeof export_path, "%s/export", dir);
    std::snprintf(unexport_path, sizeof unexport_path, "%s/unexport", dir);
    if (!make_directories(dir) || !create_file(export_path, 0) || !create_file(unexport_path, 0)) {
        char text[message_size];
        std::snprintf(text, sizeof text, "cannot set up the GPIO tree in '%s': %s", dir, std::strerror(errno));
        usage_error("--gpio", "%s", text);
    }
}

// Empties the trace only after it proved to be the user's own file (never with O_TRUNC at open).
void prepare_trace(const char *path)
{
    const int fd = trace_open_file(path);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        usage_error("--trace", "cannot use '%s': %s", path, fd < 0 ? own_file_reason(-fd) : std::strerror(errno));
    }
    real_close(fd);
}

// The preload library, at one of the configured paths relative to this executable's directory.
void find_preload(char (&library)[PATH_MAX])
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    char *slash = length > 0 ? std::strrchr(self, '/') : nullptr;
    if (slash == nullptr) {
        std::fprintf(stderr, "boardsim: cannot find its own executable: %s\n", std::strerror(errno));
        std::exit(exit_cannot_run);
    }
    *slash = '\0';
    for (const char *relative : preload_library_relative) {
        if (std::snprintf(library, sizeof library, "%s/%s", self, relative) < static_cast<int>(sizeof library) &&
            access(library, R_OK) == 0) {
            return;
        }
    }
    std::fprintf(stderr, "boardsim: cannot find the preload library %s\n", library);
    std::exit(exit_cannot_run);
}

struct Environment {
    char *entries[max_environment + added_variables + 1];
    int count;
    char storage[added_variables][variable_size];
    int stored;
    char preload[preload_size];
};

Environment environment;

void set_variable(const char *name, const char *value)
{
    if (environment.stored >= added_variables || environment.count >= max_environment + added_variables) {
        return;
    }
    char *entry = environment.storage[environment.stored++];
    std::snprintf(entry, variable_size, "%s=%s", name, value);
    environment.entries[environment.count++] = entry;
}

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The inherited environment without earlier board settings, and LD_PRELOAD with the library added.
void copy_environment(const char *library)
{
    char preload_prefix[sizeof "LD_PRELOAD="];
    std::snprintf(preload_prefix, sizeof preload_prefix, "%s=", preload_variable);
    const char *old_preload = nullptr;
    for (char **entry = environ; *entry != nullptr && environment.count < max_environment; ++entry) {
        if (starts_with(*entry, BOARDSIM_ENV_PREFIX)) {
            continue;
        }
        if (starts_with(*entry, preload_prefix)) {
            old_preload = *entry + std::strlen(preload_prefix);
            continue;
        }
        environment.entries[environment.count++] = *entry;
    }
    if (old_preload != nullptr && old_preload[0] != '\0' && std::strstr(old_preload, library) == nullptr) {
        std::snprintf(environment.preload, sizeof environment.preload, "%s=%s:%s", preload_variable, old_preload, library);
    } else if (old_preload != nullptr && old_preload[0] != '\0') {
        std::snprintf(environment.preload, sizeof environment.preload, "%s=%s", preload_variable, old_preload);
    } else {
        std::snprintf(environment.preload, sizeof environment.preload, "%s=%s", preload_variable, library);
    }
    environment.entries[environment.count++] = environment.preload;
}

}  // namespace

int main(int argc, char **argv)
{
    static LauncherOptions options;
    parse_options(&options, argc, argv);
    check_values(options);
    if (options.program == 0) {
        usage_error("PROGRAM", "no program given");
    }

    static char state_path[PATH_MAX];
    static char default_state[PATH_MAX];
    if (options.state == nullptr) {
        board_state_default_path(default_state, sizeof default_state);
        options.state = default_state;
    }
    absolute_path(options.state, state_path, "--state");
    prepare_state(state_path, options);

    static char gpio_dir[PATH_MAX];
    static char trace_path[PATH_MAX];
    static char issue_path[PATH_MAX];
    if (options.gpio != nullptr) {
        absolute_path(options.gpio, gpio_dir, "--gpio");
        prepare_gpio(gpio_dir);
    }
    if (options.trace != nullptr) {
        absolute_path(options.trace, trace_path, "--trace");
        prepare_trace(trace_path);
    }
    if (options.issue != nullptr) {
        absolute_path(options.issue, issue_path, "--issue");
    }

    static char library[PATH_MAX];
    find_preload(library);
    copy_environment(library);
    set_variable(BOARDSIM_ENV_STATE, state_path);
    if (options.trace != nullptr) set_variable(BOARDSIM_ENV_TRACE, trace_path);
    if (options.gpio != nullptr) set_variable(BOARDSIM_ENV_GPIO, gpio_dir);
    if (options.issue != nullptr) set_variable(BOARDSIM_ENV_ISSUE, issue_path);
    if (options.no_issue) set_variable(BOARDSIM_ENV_NO_ISSUE, BOARDSIM_ENV_FLAG_ON);
    if (options.voltage != nullptr) set_variable(BOARDSIM_ENV_VOLTAGE, options.voltage);
    if (options.temperature != nullptr) set_variable(BOARDSIM_ENV_TEMPERATURE, options.temperature);
    if (options.virtual_time) set_variable(BOARDSIM_ENV_VIRTUAL_TIME, BOARDSIM_ENV_FLAG_ON);
    if (options.faults[0] != '\0') set_variable(BOARDSIM_ENV_FAULTS, options.faults);
    if (options.sigint_at != nullptr) set_variable(BOARDSIM_ENV_SIGINT_AT, options.sigint_at);
    if (options.sigint_at_message != nullptr) set_variable(BOARDSIM_ENV_SIGINT_AT_MESSAGE, options.sigint_at_message);
    environment.entries[environment.count] = nullptr;

    environ = environment.entries;
    emulated_exec(argv[options.program], &argv[options.program], environ);
    execvp(argv[options.program], &argv[options.program]);
    std::fprintf(stderr, "boardsim: cannot run %s: %s\n", argv[options.program], std::strerror(errno));
    return exit_cannot_run;
}
