// boardsim: runs a program on the simulated board. Checks the options, prepares the state, trace and
// GPIO files, hands the settings to the preload library through BOARDSIM_* variables, adds the library
// to LD_PRELOAD and execs the program (searching PATH), once it is sure that the library will be loaded
// into the program: a program without it would run on the host's real devices.
#include "chips/analog_input.h"
#include "board/board_clock.h"
#include "board/board_config.h"
#include "board/board_env.h"
#include "board/board_faults.h"
#include "board/board_state.h"
#include "board/decimal_seconds.h"
#include "board/gpio_lines.h"
#include "board/state_location.h"
#include "board/own_file.h"
#include "launcher/chip_option.h"
#include "board/trace.h"
#include "launcher/emulated_exec.h"
#include "launcher/preload_reach.h"
#include "board/real_libc.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace {

constexpr int exit_bad_usage = 2;
constexpr int exit_cannot_run = 127;
constexpr mode_t created_dir_mode = 0755;
constexpr mode_t created_file_mode = 0644;
constexpr mode_t read_only_file_mode = 0444;
constexpr const char *preload_variable = "LD_PRELOAD";
constexpr const char *preload_library_name = "libboardsim_preload.so";
// Installed, the library sits in a private directory under lib/; in the build tree, beside the others.
constexpr const char *preload_library_relative[] = {BOARDSIM_PRELOAD_INSTALLED_RELATIVE_PATH,
                                                    BOARDSIM_PRELOAD_RELATIVE_PATH};
// The kernel's MAX_ARG_STRLEN: one argument or environment string, its terminator included, may take
// at most 32 pages.
constexpr long pages_per_exec_string = 32;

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
    "  --state FILE            state file of the board (default boardsim.state in $XDG_RUNTIME_DIR\n"
    "                          when private, else in ${TMPDIR:-/tmp}/boardsim-<uid>, made mode 0700);\n"
    "                          made at power-on when missing\n"
    "  --reset                 start from a board at power-on (recreate the state file)\n"
    "  --issue FILE            serve /etc/issue from FILE (default: \"Raspbian GNU/Linux 12 \\n \\l\")\n"
    "  --no-issue              /etc/issue is missing\n"
    "  --voltage WAVEFORM      the converter's input in volts: a constant such as 1.024, or\n"
    "                          sine:AMP,OFFSET,PERIOD_S, square:AMP,OFFSET,PERIOD_S,\n"
    "                          triangle:AMP,OFFSET,PERIOD_S (default 0)\n"
    "  --temperature DEGREES   the clock chip's die temperature in degrees Celsius (default 25.25)\n"
    "  --gpio DIR              serve /sys/class/gpio from a simulated sysfs tree in DIR (made if missing)\n"
    "  --trace FILE            write the bus trace to FILE (emptied now, then appended by every process)\n"
    "  --trace-format FORMAT   the trace's lines: board (the default: a stamp and the board's events) or\n"
    "                          ftrace (the kernel's i2c and smbus tracepoints' text, as on a Pi)\n"
    "  --virtual-time          sleeps return at once and move a virtual board clock on\n"
    "  --chip ADDR[=FILE]      place a plain register chip at ADDR (repeatable): 256 byte registers\n"
    "                          behind an auto-incrementing pointer, loaded from FILE (256 bytes, or\n"
    "                          the text of i2cdump -y 1 ADDR), else kept from the state file (zeros)\n"
    "  --fault KIND[=ARG][@FROM[-UNTIL]]\n"
    "                          inject a fault (repeatable): no-bus, bind-refused, close-fails,\n"
    "                          absent=ADDR (no chip at ADDR), nack=ADDR (the chip at ADDR stops\n"
    "                          acknowledging), slow=MS (each bus message takes MS milliseconds),\n"
    "                          timeout=MS (each bus message fails with ETIMEDOUT after MS);\n"
    "                          from bus message FROM (5) or board second FROM (2.5s) of the program\n"
    "                          on, up to UNTIL (default: the whole run)\n"
    "  --sigint-at SECONDS     raise SIGINT in the program once the board clock has run SECONDS since\n"
    "                          it started (once per process)\n"
    "  --sigint-at-message N   raise SIGINT in the program inside its Nth bus message (once)\n"
    "  --sigint-at-issue       raise SIGINT in the program inside its first read of /etc/issue (once)\n"
    "  --help                  show this help and exit\n"
    "\n"
    "Exit status: PROGRAM's; 2 for a bad option or value, or when the board's library would not be\n"
    "loaded into PROGRAM (a static executable, a value too long to hand on); 127 when PROGRAM cannot\n"
    "be run.\n";

struct LauncherOptions {
    const char *state;
    bool reset;
    const char *issue;
    bool no_issue;
    const char *voltage;
    const char *temperature;
    const char *gpio;
    const char *trace;
    const char *trace_format;
    bool virtual_time;
    bool sigint_at_issue;
    char faults[faults_size];
    ChipOptions chips;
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
    if (board_fault_add(&check, name, nullptr) != 0) {
        usage_error("--fault", "bad fault '%s' (KIND[=ARG][@FROM[-UNTIL]] with KIND no-bus, bind-refused, close-fails, "
                    "absent=ADDR, nack=ADDR, slow=MS or timeout=MS)", name);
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
    {"--trace-format", &LauncherOptions::trace_format},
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
    } else if (std::strcmp(arg, "--sigint-at-issue") == 0) {
        options->sigint_at_issue = true;
    } else {
        return false;
    }
    return true;
}

// The options that may be given more than once, each value checked as it comes.
bool parse_repeatable(LauncherOptions *options, int argc, char **argv, int *index)
{
    const char *chip = option_value("--chip", argc, argv, index);
    if (chip != nullptr) {
        char why[message_size];
        if (!chip_option_add(&options->chips, chip, why, sizeof why)) {
            usage_error("--chip", "%s", why);
        }
        return true;
    }
    const char *fault = option_value("--fault", argc, argv, index);
    if (fault != nullptr) {
        add_fault(options, fault);
        return true;
    }
    return false;
}

// The options that take one value (--name VALUE or --name=VALUE); a later one replaces an earlier.
bool parse_value(LauncherOptions *options, int argc, char **argv, int *index)
{
    for (const ValueOption &option : value_options) {
        const char *value = option_value(option.name, argc, argv, index);
        if (value != nullptr) {
            options->*option.value = value;
            return true;
        }
    }
    return false;
}

// One of the board's options at argv[*index], with its value when it takes one.
void parse_option(LauncherOptions *options, int argc, char **argv, int *index)
{
    const char *arg = argv[*index];
    if (!parse_flag(options, arg) && !parse_repeatable(options, argc, argv, index) &&
        !parse_value(options, argc, argv, index)) {
        usage_error(arg, "unknown option");
    }
}

// The board's options come first; "--" or the first word that is not an option ("-" alone is a
// name) starts the program and its own arguments, which are left as they are.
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
            break;
        }
        parse_option(options, argc, argv, &i);
    }
    options->program = i < argc ? i : 0;
}

void check_trace_format(const LauncherOptions &options)
{
    if (options.trace_format == nullptr) {
        return;
    }
    if (std::strcmp(options.trace_format, BOARDSIM_TRACE_FORMAT_BOARD) != 0 &&
        std::strcmp(options.trace_format, BOARDSIM_TRACE_FORMAT_KERNEL) != 0) {
        usage_error("--trace-format", "bad format '%s' (board or ftrace)", options.trace_format);
    }
    if (options.trace == nullptr) {
        usage_error("--trace-format", "needs --trace FILE");
    }
}

// An empty value ("--state=" or "--state ''") names nothing and is refused at once.
void check_named(const char *value, const char *option, const char *what)
{
    if (value != nullptr && value[0] == '\0') {
        usage_error(option, "no %s given", what);
    }
}

// /etc/issue comes from a file the user names, or is missing; not both, and the file must be readable
// now, before the program relies on it.
void check_issue(const LauncherOptions &options)
{
    if (options.issue != nullptr && options.no_issue) {
        usage_error("--issue", "cannot be combined with --no-issue");
    }
    if (options.issue != nullptr && access(options.issue, R_OK) != 0) {
        usage_error("--issue", "cannot read '%s'", options.issue);
    }
}

// The chips' inputs, parsed here only to refuse a bad one: the preload parses them again from the
// variables it is handed.
void check_chip_inputs(const LauncherOptions &options)
{
    AnalogInput input = {};
    if (options.voltage != nullptr && !analog_input_parse(options.voltage, &input)) {
        usage_error("--voltage", "bad input '%s' (a number of volts, or sine:AMP,OFFSET,PERIOD_S, square:..., triangle:...)",
                    options.voltage);
    }
    double degrees = 0;
    if (options.temperature != nullptr && !board_temperature_parse(options.temperature, &degrees)) {
        usage_error("--temperature", "bad temperature '%s' (degrees Celsius from -128 to 127.75)", options.temperature);
    }
}

// The moments to raise SIGINT at, checked in the same way.
void check_sigint_moments(const LauncherOptions &options)
{
    std::int64_t ns = 0;
    if (options.sigint_at != nullptr && !decimal_seconds_parse(options.sigint_at, &ns)) {
        usage_error("--sigint-at", "bad time '%s' (seconds, such as 2 or 11.05)", options.sigint_at);
    }
    std::int64_t number = 0;
    if (options.sigint_at_message != nullptr && !board_message_number_parse(options.sigint_at_message, &number)) {
        usage_error("--sigint-at-message", "bad message number '%s' (1 for the first message)", options.sigint_at_message);
    }
}

// Every value is checked before anything is made or run, so a bad one leaves no file behind.
void check_values(const LauncherOptions &options)
{
    check_named(options.state, "--state", "file");
    check_named(options.trace, "--trace", "file");
    check_trace_format(options);
    check_named(options.gpio, "--gpio", "directory");
    check_issue(options);
    check_chip_inputs(options);
    check_sigint_moments(options);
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
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        usage_error(option, "cannot make '%s' absolute: the working directory: %s", path, std::strerror(errno));
    }
    if (std::snprintf(out, sizeof out, "%s/%s", cwd, path) >= static_cast<int>(sizeof out)) {
        usage_error(option, "path too long: '%s'", path);
    }
}

// Whether a state file that cannot be used was left by another version of boardsim (or is not one).
bool from_another_version(const BoardStateResult &result)
{
    return result.status == BoardStateStatus::wrong_version || result.status == BoardStateStatus::wrong_size ||
           result.status == BoardStateStatus::not_a_state;
}

// The state file named with --state is the user's: one of another layout is refused. The default one
// lives in the user's private directory and only boardsim writes it, so one left by an older boardsim
// is recreated at power-on, with a note, rather than stopping a first run after an upgrade.
BoardState *prepare_state(const char *path, const LauncherOptions &options, bool chosen_by_user)
{
    const std::int64_t power_on_ns = options.virtual_time ? 0 : board_clock_host_ns();
    BoardState *state = nullptr;
    BoardStateResult result = board_state_map(path, options.reset, power_on_ns, &state);
    if (!chosen_by_user && from_another_version(result)) {
        std::fprintf(stderr, "boardsim: %s was left by another boardsim; the board starts at power-on\n", path);
        result = board_state_map(path, true, power_on_ns, &state);
    }
    if (result.status != BoardStateStatus::ok) {
        char text[message_size];
        board_state_describe(result, path, text, sizeof text);
        usage_error("--state", "%s", text);
    }
    return state;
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

bool create_file(const char *path)
{
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, created_file_mode);
    if (fd < 0) {
        return false;
    }
    real_close(fd);
    return true;
}

// Writes text into a new read-only file at path (one left by an earlier run is replaced).
bool write_read_only_file(const char *path, const char *text)
{
    if (unlink(path) != 0 && errno != ENOENT) {
        return false;
    }
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, read_only_file_mode);
    if (fd < 0) {
        return false;
    }
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    real_close(fd);
    return written;
}

// The chip's directory, where a program reads which number its first line has (board/gpio_lines.h).
bool make_gpio_chip(const char *dir)
{
    char chip_dir[PATH_MAX + gpio_file_name_size];
    std::snprintf(chip_dir, sizeof chip_dir, "%s/gpiochip%ld", dir, gpio_chip_base);
    if (mkdir(chip_dir, created_dir_mode) != 0 && errno != EEXIST) {
        return false;
    }
    char base[gpio_file_name_size];
    char ngpio[gpio_file_name_size];
    char label[sizeof gpio_chip_label + 1];
    std::snprintf(base, sizeof base, "%ld\n", gpio_chip_base);
    std::snprintf(ngpio, sizeof ngpio, "%ld\n", gpio_chip_lines);
    std::snprintf(label, sizeof label, "%s\n", gpio_chip_label);
    const char *const attributes[][2] = {{"base", base}, {"ngpio", ngpio}, {"label", label}};
    for (const auto &attribute : attributes) {
        char path[PATH_MAX + 2 * gpio_file_name_size];
        std::snprintf(path, sizeof path, "%s/%s", chip_dir, attribute[0]);
        if (!write_read_only_file(path, attribute[1])) {
            return false;
        }
    }
    return true;
}

void prepare_gpio(const char *dir)
{
    char export_path[PATH_MAX + gpio_file_name_size];
    char unexport_path[PATH_MAX + gpio_file_name_size];
    std::snprintf(export_path, sizeof export_path, "%s/export", dir);
    std::snprintf(unexport_path, sizeof unexport_path, "%s/unexport", dir);
    if (!make_directories(dir)) {
        usage_error("--gpio", "cannot set up the GPIO tree in '%s': %s", dir, std::strerror(errno));
    }
    // The board creates and truncates the line files in the tree: nobody else may change it under it.
    struct stat status = {};
    if (lstat(dir, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        usage_error("--gpio", "the GPIO tree '%s' must be a directory of this user's that group and others cannot write",
                    dir);
    }
    if (!create_file(export_path) || !create_file(unexport_path) || !make_gpio_chip(dir)) {
        usage_error("--gpio", "cannot set up the GPIO tree in '%s': %s", dir, std::strerror(errno));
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


// Ends with status 2 before anything runs: the board's library would not reach the program.
[[noreturn]] void refuse(const char *what, const char *why)
{
    std::fprintf(stderr, "boardsim: not starting %s: %s\n", what, why);
    std::exit(exit_bad_usage);
}

bool file_exists(const std::string &path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0;
}

// A directory for the library at real_path that no other checkout's library shares: a hash of the path.
std::string link_dir_for(const char *dir, const char *real_path)
{
    constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
    constexpr std::uint64_t fnv_prime = 1099511628211ULL;
    std::uint64_t hash = fnv_offset;
    for (const char *c = real_path; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * fnv_prime;
    }
    char name[sizeof "/preload-0123456789abcdef"];
    std::snprintf(name, sizeof name, "/preload-%016llx", static_cast<unsigned long long>(hash));
    return std::string(dir) + name;
}

// The loader splits LD_PRELOAD at spaces and colons, which a checkout such as "~/My projects/board"
// puts into the library's path: the library is then reached through a symbolic link of the same name
// in the user's private directory (made anew each time under a temporary name and renamed into place,
// so that launchers starting at once never see a half-made link). Refuses when the private directory
// cannot hold it or has a separator itself.
std::string reachable_library(const std::string &library, const char *program)
{
    if (std::strpbrk(library.c_str(), PRELOAD_SEPARATORS) == nullptr) {
        return library;
    }
    char dir[PATH_MAX];
    char problem[message_size];
    char real_path[PATH_MAX];
    std::string why;
    if (realpath(library.c_str(), real_path) == nullptr) {
        why = "cannot resolve the board's library " + library + ": " + std::strerror(errno);
        refuse(program, why.c_str());
    }
    if (board_private_dir(dir, sizeof dir, problem, sizeof problem) != 0) {
        why = std::string("the board's library has a space or colon in its path, and ") + problem;
        refuse(program, why.c_str());
    }
    const std::string link_dir = link_dir_for(dir, real_path);
    std::string link = link_dir + "/" + preload_library_name;
    if (std::strpbrk(link.c_str(), PRELOAD_SEPARATORS) != nullptr) {
        why = "the board's library " + library + " and the private directory " + dir +
              " both have a space or colon in their path, where LD_PRELOAD would split it";
        refuse(program, why.c_str());
    }
    const std::string temporary = link + "." + std::to_string(getpid());
    unlink(temporary.c_str());
    if ((mkdir(link_dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) || symlink(real_path, temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        why = "cannot link the board's library into " + link_dir + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        refuse(program, why.c_str());
    }
    return link;
}

// The preload library, at the first of the configured paths relative to this executable's directory
// that exists, checked to be one that the loader will load.
std::string find_preload(const char *program)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    char *slash = length > 0 ? std::strrchr(self, '/') : nullptr;
    if (slash == nullptr) {
        const std::string why = std::string("cannot find boardsim's own executable: ") + std::strerror(errno);
        refuse(program, why.c_str());
    }
    *slash = '\0';
    std::string looked_for;
    for (const char *relative : preload_library_relative) {
        std::string library = std::string(self) + "/" + relative;
        if (!file_exists(library)) {
            looked_for += (looked_for.empty() ? "" : " and ") + library;
            continue;
        }
        std::string why;
        if (preload_library_check(library.c_str(), &why) != 0) {
            refuse(program, why.c_str());
        }
        return library;
    }
    const std::string why = "cannot find the board's library (looked for " + looked_for + ")";
    refuse(program, why.c_str());
}

// The environment handed to the program: the inherited one without earlier board settings, LD_PRELOAD
// with the library added, and the board's settings. Nothing is cut: a value that the kernel would not
// pass on whole is refused.
struct Environment {
    std::vector<std::string> added;
    std::vector<char *> entries;
    std::size_t string_limit = 0;
};

Environment environment;

void set_variable(const char *name, const std::string &value, const char *option)
{
    std::string entry = std::string(name) + "=" + value;
    if (entry.size() + 1 > environment.string_limit) {
        usage_error(option, "value too long to hand on (%zu bytes as %s, the kernel passes at most %zu)",
                    entry.size() + 1, name, environment.string_limit);
    }
    environment.added.push_back(std::move(entry));
}

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the LD_PRELOAD list already names library as one of its entries.
bool preload_lists(const std::string &list, const std::string &library)
{
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t end = list.find_first_of(PRELOAD_SEPARATORS, from);
        const std::size_t length = (end == std::string::npos ? list.size() : end) - from;
        if (list.compare(from, length, library) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        from = end + 1;
    }
    return false;
}

// The inherited environment without earlier board settings, and LD_PRELOAD with the library added
// after any libraries already there. Like the loader, the last LD_PRELOAD of several counts.
void copy_environment(const std::string &library)
{
    const std::string preload_prefix = std::string(preload_variable) + "=";
    const char *old_preload = nullptr;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (starts_with(*entry, BOARDSIM_ENV_PREFIX)) {
            continue;
        }
        if (starts_with(*entry, preload_prefix.c_str())) {
            old_preload = *entry + preload_prefix.size();
            continue;
        }
        environment.entries.push_back(*entry);
    }
    const std::string old_list = old_preload != nullptr ? old_preload : "";
    if (old_list.empty()) {
        set_variable(preload_variable, library, preload_variable);
    } else if (preload_lists(old_list, library)) {
        set_variable(preload_variable, old_list, preload_variable);
    } else {
        set_variable(preload_variable, old_list + ":" + library, preload_variable);
    }
}

// The board's settings for the preload, each exactly as given (paths made absolute).
struct Settings {
    const char *state;
    const char *trace;
    const char *gpio;
    const char *issue;
};

void add_settings(const LauncherOptions &options, const Settings &paths)
{
    set_variable(BOARDSIM_ENV_STATE, paths.state, "--state");
    if (options.trace != nullptr) set_variable(BOARDSIM_ENV_TRACE, paths.trace, "--trace");
    if (options.trace_format != nullptr) set_variable(BOARDSIM_ENV_TRACE_FORMAT, options.trace_format, "--trace-format");
    if (options.gpio != nullptr) set_variable(BOARDSIM_ENV_GPIO, paths.gpio, "--gpio");
    if (options.issue != nullptr) set_variable(BOARDSIM_ENV_ISSUE, paths.issue, "--issue");
    if (options.no_issue) set_variable(BOARDSIM_ENV_NO_ISSUE, BOARDSIM_ENV_FLAG_ON, "--no-issue");
    if (options.voltage != nullptr) set_variable(BOARDSIM_ENV_VOLTAGE, options.voltage, "--voltage");
    if (options.temperature != nullptr) set_variable(BOARDSIM_ENV_TEMPERATURE, options.temperature, "--temperature");
    if (options.virtual_time) set_variable(BOARDSIM_ENV_VIRTUAL_TIME, BOARDSIM_ENV_FLAG_ON, "--virtual-time");
    if (options.chips.placed.count > 0) set_variable(BOARDSIM_ENV_CHIPS, chip_options_list(options.chips), "--chip");
    if (options.faults[0] != '\0') set_variable(BOARDSIM_ENV_FAULTS, options.faults, "--fault");
    if (options.sigint_at != nullptr) set_variable(BOARDSIM_ENV_SIGINT_AT, options.sigint_at, "--sigint-at");
    if (options.sigint_at_message != nullptr) {
        set_variable(BOARDSIM_ENV_SIGINT_AT_MESSAGE, options.sigint_at_message, "--sigint-at-message");
    }
    if (options.sigint_at_issue) set_variable(BOARDSIM_ENV_SIGINT_AT_ISSUE, BOARDSIM_ENV_FLAG_ON, "--sigint-at-issue");
}

char **finish_environment(void)
{
    for (std::string &entry : environment.added) {
        environment.entries.push_back(entry.data());
    }
    environment.entries.push_back(nullptr);
    return environment.entries.data();
}

// What execvp does with a file that the kernel does not recognise: /bin/sh runs it as a script.
void exec_as_shell_script(const char *path, char **argv, char **envp)
{
    std::vector<char *> shell_argv = {const_cast<char *>(EXECVP_SHELL), const_cast<char *>(path)};
    for (char **arg = argv + 1; *arg != nullptr; ++arg) {
        shell_argv.push_back(*arg);
    }
    shell_argv.push_back(nullptr);
    execve(shell_argv[0], shell_argv.data(), envp);
}

// The board's own dynamic builds of rtc_monitor and adc_monitor, installed beside its library where the
// installed programs are static ones that the library cannot reach (the armhf packages); else empty.
std::string board_programs_dir(void)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    char *slash = length > 0 ? std::strrchr(self, '/') : nullptr;
    if (slash == nullptr) {
        return "";
    }
    *slash = '\0';
    const std::string dir = std::string(self) + "/" + BOARDSIM_PROGRAMS_INSTALLED_RELATIVE_PATH;
    struct stat status = {};
    return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? dir : "";
}

// The program's file, found as execvp would find it (the board's own programs first, the
// administrators' directories last), once it is sure to take the board's library.
std::string checked_program(const char *file)
{
    std::string path;
    const int found = program_find(file, board_programs_dir(), &path);
    if (found != 0) {
        std::fprintf(stderr, "boardsim: cannot run %s: %s\n", file, std::strerror(-found));
        std::exit(exit_cannot_run);
    }
    std::string why;
    const int reach = program_takes_preload(path.c_str(), &why);
    if (reach == -ENOENT || reach == -ENOTDIR) {  // a missing interpreter: exec would fail the same way
        std::fprintf(stderr, "boardsim: cannot run %s: %s\n", file, why.c_str());
        std::exit(exit_cannot_run);
    }
    if (reach != 0) {
        refuse(file, why.c_str());
    }
    return path;
}

[[noreturn]] void run_program(const std::string &path, char **argv, char **envp)
{
    const char *file = argv[0];
    emulated_exec(path.c_str(), argv, envp);
    execve(path.c_str(), argv, envp);
    if (errno == ENOEXEC) {
        exec_as_shell_script(path.c_str(), argv, envp);
    }
    if (errno == E2BIG) {
        refuse(file, "its arguments and environment together are larger than the kernel passes to a program");
    }
    std::fprintf(stderr, "boardsim: cannot run %s: %s\n", file, std::strerror(errno));
    std::exit(exit_cannot_run);
}

void default_state(std::string *path)
{
    char default_path[PATH_MAX];
    char problem[message_size];
    if (board_state_default_path(default_path, sizeof default_path, problem, sizeof problem) != 0) {
        usage_error("--state", "%s (give a state file with --state)", problem);
    }
    *path = default_path;
}

// The files the preload is handed, their paths made absolute (empty when not given).
struct BoardPaths {
    char state[PATH_MAX];
    char trace[PATH_MAX];
    char gpio[PATH_MAX];
    char issue[PATH_MAX];
};

// The state file (the default one when none was given) mapped, made at power-on when needed, with
// the register chips placed in it.
void prepare_state_file(LauncherOptions *options, char (&state_path)[PATH_MAX])
{
    std::string default_path;
    const bool state_chosen = options->state != nullptr;
    if (!state_chosen) {
        default_state(&default_path);
    }
    absolute_path(state_chosen ? options->state : default_path.c_str(), state_path, "--state");
    if (chip_options_place(&options->chips, prepare_state(state_path, *options, state_chosen)) != 0) {
        usage_error("--chip", "cannot place the chips in the state file %s", state_path);
    }
}

// The GPIO tree set up and the trace emptied before the program can reach either; the issue file's
// path made absolute.
void prepare_files(const LauncherOptions &options, BoardPaths *paths)
{
    if (options.gpio != nullptr) {
        absolute_path(options.gpio, paths->gpio, "--gpio");
        prepare_gpio(paths->gpio);
    }
    if (options.trace != nullptr) {
        absolute_path(options.trace, paths->trace, "--trace");
        prepare_trace(paths->trace);
    }
    if (options.issue != nullptr) {
        absolute_path(options.issue, paths->issue, "--issue");
    }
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
    environment.string_limit = static_cast<std::size_t>(pages_per_exec_string * sysconf(_SC_PAGESIZE));
    const std::string library = find_preload(argv[options.program]);
    const std::string program = checked_program(argv[options.program]);

    static BoardPaths paths;
    prepare_state_file(&options, paths.state);
    prepare_files(options, &paths);

    copy_environment(reachable_library(library, argv[options.program]));
    add_settings(options, Settings{paths.state, paths.trace, paths.gpio, paths.issue});
    environ = finish_environment();
    run_program(program, &argv[options.program], environ);
}
