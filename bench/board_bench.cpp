// Resource benchmark of rtc_monitor and adc_monitor on the simulated board: what leaving them running
// costs and how fast they stop. Prints one Markdown table; every figure is the median of several runs.
//
//   stop latency      SIGINT to process exit in each phase: halted, in each pause (the test sends
//                     SIGINT), and inside a start-up and a report transfer (the board raises it and
//                     stamps it in the bus trace, whose clock in real time is CLOCK_MONOTONIC); and on
//                     a bus whose every message takes 200 ms, the worst of evenly spread moments of the
//                     start-up and report transfers, in messages
//   instructions      per report, by callgrind over a virtual-time run of K1 and of K2 reports:
//                     (I(K2) - I(K1)) / (K2 - K1), for the program with its C library (no trace, as
//                     on a board), and apart from it what the simulator's preload library spent (work
//                     a real board's kernel does), without and with the bus trace
//   virtual day       the wall time of a virtual day (--virtual-time --sigint-at 86400) on the board,
//                     without and with the trace, against the same day under a minimal preload shim
//                     (bench/minimal_shim.cpp) that only answers the bus and skips the sleeps
//   pause, period     from the bus trace of a real-time run: the 1000 ms pause (last message of one
//                     report to the first of the next) against 1000 ms, and the report period against
//                     its floor, the sleeps plus the bus time of the report's messages at 100 kHz
//   memory            peak resident set (ru_maxrss) of a run of a few reports
//   first report      start to the first complete report, against the sleeps before it (the board
//                     moves bytes at once, so the bus time of a real board is shown apart)
//   host sleeps       1000 x usleep(1000) in this process, with the kernel's default timer slack and
//                     with 1 ns: what any process gets from this machine's timers
//
// Usage: board_bench BUILD_DIR [RUNS]   (scripts/bench builds and runs it)
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Seconds = double;

constexpr double ms_per_s = 1000.0;
constexpr double bus_hz = 100000.0;  // the Pi's default I2C clock
// One I2C message on the wire: START, the address byte and each data byte with its acknowledge bit,
// STOP.
constexpr int bits_per_byte_on_bus = 9;
constexpr int start_and_stop_bits = 2;
constexpr Seconds pause_s = 1.0;
constexpr Seconds conversion_wait_s = 0.1;
constexpr long default_timer_slack_ns = 50000;

Seconds monotonic_now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Seconds>(t.tv_sec) + static_cast<Seconds>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

std::string build_dir;
std::string bin(const std::string &name) { return build_dir + "/bin/" + name; }

// A program started with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string text;
};

Child spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, bool discard_output = false)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(discard_output ? null : fds[1], STDOUT_FILENO);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        for (const auto &entry : env) {
            putenv(const_cast<char *>(entry.c_str()));
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads until the output holds text `times` times; the moment it did.
Seconds read_until(Child &c, const std::string &text, int times = 1)
{
    char buffer[4096];
    for (;;) {
        int seen = 0;
        for (std::size_t at = c.text.find(text); at != std::string::npos; at = c.text.find(text, at + text.size())) {
            seen++;
        }
        if (seen >= times) {
            return monotonic_now();
        }
        const ssize_t got = read(c.out, buffer, sizeof buffer);
        if (got <= 0) {
            std::fprintf(stderr, "bench: output ended before \"%s\"\n", text.c_str());
            std::exit(1);
        }
        c.text.append(buffer, static_cast<std::size_t>(got));
    }
}

struct Ended {
    Seconds at;       // when wait4 returned
    long max_rss_kib;
    int status;
};

Ended wait_for(Child &c)
{
    int status = 0;
    rusage usage{};
    while (wait4(c.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const Seconds at = monotonic_now();
    char buffer[4096];
    for (ssize_t got = 0; (got = read(c.out, buffer, sizeof buffer)) > 0;) {
        c.text.append(buffer, static_cast<std::size_t>(got));
    }
    close(c.out);
    return {at, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string temp_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/board-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

const std::string board_dir = temp_dir();

// boardsim on a board at power-on, with a fresh trace unless told otherwise.
std::vector<std::string> on_board(const std::vector<std::string> &options, const std::vector<std::string> &program,
                                  bool traced = true)
{
    std::vector<std::string> argv = {bin("boardsim"), "--reset", "--state", board_dir + "/state"};
    if (traced) {
        argv.insert(argv.end(), {"--trace", board_dir + "/trace"});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

struct Event {
    Seconds stamp;
    std::string text;
};

std::vector<Event> read_trace()
{
    std::ifstream in(board_dir + "/trace");
    std::vector<Event> events;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        events.push_back({std::strtod(line.c_str(), nullptr), line.substr(space + 1)});
    }
    return events;
}

bool is_message(const std::string &event)
{
    return event.rfind("write ", 0) == 0 || event.rfind("read ", 0) == 0 || event.rfind('+', 0) == 0;
}

// Bus time of one traced message at 100 kHz: "write 0x68 02 15" moves the address and two bytes.
Seconds bus_time(const std::string &event)
{
    std::istringstream words(event);
    std::string word;
    int bytes = -1;  // the direction word is not a byte; the address is
    while (words >> word) {
        bytes++;
    }
    return (bits_per_byte_on_bus * bytes + start_and_stop_bits) / bus_hz;
}

// Every message on the slow bus takes this long.
constexpr Seconds slow_message_s = 0.2;

struct Window {
    Seconds from;  // after "DEV I2C Device" is printed, just before the bus is opened
    Seconds to;
};

// What distinguishes the programs for the benchmark.
struct Program {
    std::string name;
    std::vector<std::string> options;  // board options
    std::string report_end;            // the text that ends one report
    std::string report_start;          // trace event of a report's first message
    Seconds sleeps_per_report;         // what a report period sleeps
    Seconds first_report_sleeps;       // what the program sleeps before its first report is complete
    int startup_message;               // a message of start-up, for --sigint-at-message
    int report_message;                // a message of the first report
    Window slow_start_up;              // on a slow bus: the start-up's messages
    Window slow_report;                // and the first report's, with its conversion pause
    std::optional<std::string> conversion_trigger;  // a line printed just before the conversion pause
};

// Bus messages of each program's start-up and first report.
constexpr int rtc_start_up_messages = 17;
constexpr int rtc_report_messages = 25;  // with the 100 ms conversion pause among them
constexpr int adc_start_up_messages = 1;
constexpr int adc_report_messages = 2;

const Program rtc = {"rtc_monitor", {}, "Celsius\r\n\r\n", "write 0x68 03", pause_s + conversion_wait_s,
                     conversion_wait_s, 7, 25, {0.0, rtc_start_up_messages * slow_message_s},
                     {rtc_start_up_messages * slow_message_s,
                      (rtc_start_up_messages + rtc_report_messages) * slow_message_s + conversion_wait_s},
                     "hour : "};
// Each line is written whole (line-buffered), so the line's start shows that it is complete.
const Program adc = {"adc_monitor", {"--voltage", "1.024"}, "AD : ", "write 0x48 00", pause_s, 0.0, 1, 3,
                     {0.0, adc_start_up_messages * slow_message_s},
                     {adc_start_up_messages * slow_message_s, (adc_start_up_messages + adc_report_messages) * slow_message_s},
                     std::nullopt};

struct Row {
    std::string figure;
    std::string rtc;
    std::string adc;
    std::string floor;
};

// The column of a program in the tables of figures.
int column(const Program &p)
{
    return &p == &rtc ? 0 : 1;
}

std::string fmt(int decimals, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Sends SIGINT now and waits for the end, which must be status 0; the time it took.
Seconds interrupt(Child &c, const Program &p)
{
    const Seconds sent = monotonic_now();
    kill(c.pid, SIGINT);
    const Ended e = wait_for(c);
    if (e.status != 0) {
        std::fprintf(stderr, "bench: %s ended with %d\n", p.name.c_str(), e.status);
        std::exit(1);
    }
    return e.at - sent;
}

// Stop latency with SIGINT from outside: start, wait for trigger (count times), wait delay, kill.
double latency_from_outside(const Program &p, const std::vector<std::string> &options, const std::string &trigger,
                            int count, Seconds delay, int runs)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; r++) {
        Child c = spawn(on_board(options, {bin(p.name)}));
        read_until(c, trigger, count);
        usleep(static_cast<useconds_t>(delay * 1e6));
        ms.push_back(interrupt(c, p) * ms_per_s);
    }
    return median(ms);
}

// Stop latency with SIGINT raised by the board inside the nth message (the handler runs as it returns).
double latency_inside_message(const Program &p, int message, int runs)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; r++) {
        std::vector<std::string> options = p.options;
        options.insert(options.end(), {"--sigint-at-message", std::to_string(message)});
        Child c = spawn(on_board(options, {bin(p.name)}));
        const Ended e = wait_for(c);
        for (const Event &ev : read_trace()) {
            if (ev.text == "sigint") {
                ms.push_back((e.at - ev.stamp) * ms_per_s);
            }
        }
    }
    return median(ms);
}

// Stop latency on a slow bus, in messages: SIGINT from outside at evenly spread moments of a window
// after the bus is opened; the worst of them. A message under way when the signal comes still
// completes, so the worst is just under one message.
double worst_latency_on_slow_bus(const Program &p, Window window, int runs)
{
    std::vector<std::string> options = p.options;
    options.insert(options.end(), {"--fault", "slow=" + std::to_string(static_cast<int>(slow_message_s * ms_per_s))});
    double worst = 0.0;
    for (int r = 0; r < runs; r++) {
        Child c = spawn(on_board(options, {bin(p.name)}));
        const Seconds opened = read_until(c, "DEV I2C Device\r\n");
        const Seconds at = window.from + (window.to - window.from) * (r + 0.5) / runs;
        const Seconds wait = opened + at - monotonic_now();
        if (wait > 0) {
            usleep(static_cast<useconds_t>(wait * 1e6));
        }
        worst = std::max(worst, interrupt(c, p) / slow_message_s);
    }
    return worst;
}

struct Timing {
    double pause_ratio;
    double period_ratio;
    double board_period_ratio;
    double first_report_ms;
    double first_report_bus_ms;  // what a board would add: the bus time of the messages before it
    double max_rss_kib;
};

// Real-time runs of a few reports: pauses and periods from the trace, memory, the first report.
Timing real_time_runs(const Program &p, int reports, int runs)
{
    std::vector<double> pauses, periods, board_periods, first, first_bus, rss;
    for (int r = 0; r < runs; r++) {
        const Seconds started = monotonic_now();
        Child c = spawn(on_board(p.options, {bin(p.name)}));
        first.push_back((read_until(c, p.report_end) - started) * ms_per_s);
        read_until(c, p.report_end, reports);
        kill(c.pid, SIGINT);
        const Ended e = wait_for(c);
        rss.push_back(static_cast<double>(e.max_rss_kib));
        const std::vector<Event> trace = read_trace();
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < trace.size(); i++) {
            if (trace[i].text == p.report_start) {
                starts.push_back(i);
            }
        }
        Seconds startup_bus = 0.0;
        for (std::size_t i = 0; i < (starts.empty() ? 0 : starts[0]); i++) {
            startup_bus += is_message(trace[i].text) ? bus_time(trace[i].text) : 0.0;
        }
        for (std::size_t k = 0; k + 1 < starts.size(); k++) {
            Seconds report_bus = 0.0;
            for (std::size_t i = starts[k]; i < starts[k + 1]; i++) {
                report_bus += is_message(trace[i].text) ? bus_time(trace[i].text) : 0.0;
            }
            const Seconds period = trace[starts[k + 1]].stamp - trace[starts[k]].stamp;
            const Seconds pause = trace[starts[k + 1]].stamp - trace[starts[k + 1] - 1].stamp;
            pauses.push_back(pause / pause_s);
            periods.push_back(period / p.sleeps_per_report);
            board_periods.push_back(period / (p.sleeps_per_report + report_bus));
            if (k == 0) {
                first_bus.push_back((startup_bus + report_bus) * ms_per_s);
            }
        }
    }
    return {median(pauses), median(periods), median(board_periods), median(first), median(first_bus), median(rss)};
}

// Self cost of each object in a callgrind output file: cost lines count for the current object,
// except the inclusive cost line that follows each "calls=" line. With name compression an object's
// name comes once, in an "ob=(3) path" or a "cob=(3) path" line, maybe after costs of "(3)".
std::map<std::string, std::uint64_t> callgrind_costs(const std::string &path)
{
    std::ifstream in(path);
    std::map<std::string, std::string> names;  // "(3)" -> path
    std::map<std::string, std::uint64_t> by_id;
    auto id_of = [&](const std::string &field) {
        const std::size_t space = field.find(' ');
        if (space == std::string::npos) {
            return field;
        }
        names[field.substr(0, space)] = field.substr(space + 1);
        return field.substr(0, space);
    };
    std::string object, line;
    bool after_calls = false;
    while (std::getline(in, line)) {
        if (line.rfind("ob=", 0) == 0) {
            object = id_of(line.substr(3));
        } else if (line.rfind("cob=", 0) == 0) {
            id_of(line.substr(4));
        } else if (line.rfind("calls=", 0) == 0) {
            after_calls = true;
        } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' ||
                                     line[0] == '-' || line[0] == '*')) {
            if (!after_calls) {
                std::istringstream words(line);
                std::string position;
                std::uint64_t cost = 0;
                words >> position >> cost;
                by_id[object] += cost;
            }
            after_calls = false;
        }
    }
    std::map<std::string, std::uint64_t> costs;
    for (const auto &[id, cost] : by_id) {
        costs[names.count(id) != 0 ? names[id] : id] += cost;
    }
    return costs;
}

struct Instructions {
    double program;    // the program, its C library and the dynamic loader
    double simulator;  // the preload library
};

Instructions callgrind_run(const Program &p, Seconds stop_at, bool traced)
{
    const std::string out = board_dir + "/callgrind.out";
    std::vector<std::string> options = p.options;
    options.insert(options.end(), {"--virtual-time", "--sigint-at", fmt(3, stop_at)});
    Child c = spawn(on_board(options, {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, bin(p.name)},
                             traced));
    wait_for(c);
    Instructions total{0.0, 0.0};
    for (const auto &[object, cost] : callgrind_costs(out)) {
        (object.find("libboardsim_preload") != std::string::npos ? total.simulator : total.program) += static_cast<double>(cost);
    }
    unlink(out.c_str());
    return total;
}

// Instructions per report: the difference between runs of k1 and k2 reports, stopped in the pause.
Instructions per_report(const Program &p, int k1, int k2, bool traced)
{
    const Seconds period = p.sleeps_per_report;
    const Seconds mid_pause = p.first_report_sleeps + pause_s / 2;
    const Instructions a = callgrind_run(p, (k1 - 1) * period + mid_pause, traced);
    const Instructions b = callgrind_run(p, (k2 - 1) * period + mid_pause, traced);
    return {(b.program - a.program) / (k2 - k1), (b.simulator - a.simulator) / (k2 - k1)};
}

constexpr Seconds virtual_day_s = 86400.0;

// Wall time of one run that ends by itself (SIGINT from the board or the shim at the end of the day).
Seconds wall_time(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    const Seconds start = monotonic_now();
    Child c = spawn(argv, env, true);
    const Ended e = wait_for(c);
    if (e.status != 0) {
        std::fprintf(stderr, "bench: %s ended with %d\n", argv[0].c_str(), e.status);
        std::exit(1);
    }
    return e.at - start;
}

struct Day {
    Seconds shim;
    Seconds board;
    Seconds shim_traced;
    Seconds traced;
};

// A virtual day of the program under the minimal shim, on the board, and on the board with the trace.
Day virtual_day(const Program &p, int runs)
{
    std::vector<double> shim, board, shim_traced, traced;
    std::vector<std::string> options = p.options;
    options.insert(options.end(), {"--virtual-time", "--sigint-at", fmt(0, virtual_day_s)});
    const std::vector<std::string> shim_env = {"LD_PRELOAD=" + build_dir + "/bench/libbench_minimal_shim.so",
                                               "BENCH_SHIM_SECONDS=" + fmt(0, virtual_day_s)};
    std::vector<std::string> shim_traced_env = shim_env;
    shim_traced_env.push_back("BENCH_SHIM_TRACE=" + board_dir + "/trace");
    for (int r = 0; r < runs; r++) {
        shim.push_back(wall_time({bin(p.name)}, shim_env));
        board.push_back(wall_time(on_board(options, {bin(p.name)}, false), {}));
        std::remove((board_dir + "/trace").c_str());
        shim_traced.push_back(wall_time({bin(p.name)}, shim_traced_env));
        traced.push_back(wall_time(on_board(options, {bin(p.name)}, true), {}));
    }
    return {median(shim), median(board), median(shim_traced), median(traced)};
}

// The same 1000 sleeps as a pause, in this process: what the host's timers give.
double host_pause_ratio(unsigned long slack_ns, int runs)
{
    prctl(PR_SET_TIMERSLACK, slack_ns);
    std::vector<double> ratios;
    constexpr int sleeps = 1000;
    constexpr useconds_t one_ms = 1000;
    for (int r = 0; r < runs; r++) {
        const Seconds start = monotonic_now();
        for (int i = 0; i < sleeps; i++) {
            usleep(one_ms);
        }
        ratios.push_back((monotonic_now() - start) / pause_s);
    }
    prctl(PR_SET_TIMERSLACK, default_timer_slack_ns);
    return median(ratios);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: board_bench BUILD_DIR [RUNS]\n");
        return 2;
    }
    build_dir = argv[1];
    const int runs = argc > 2 ? static_cast<int>(std::max(1L, std::strtol(argv[2], nullptr, 10))) : 5;
    constexpr int timing_reports = 4;
    constexpr int k1 = 2;
    constexpr int k2 = 12;

    std::vector<Row> rows;
    auto both = [&](const std::string &figure, const std::function<std::string(const Program &)> &measure,
                    const std::string &floor) {
        std::fprintf(stderr, "measuring: %s\n", figure.c_str());
        rows.push_back({figure, measure(rtc), measure(adc), floor});
    };

    both("stop latency, halted on an unknown platform (ms)", [&](const Program &p) {
        return fmt(2, latency_from_outside(p, {"--no-issue"}, "unrecognized!!!\r\n", 1, 0.05, runs));
    }, "a few ms");
    both("stop latency, SIGINT inside a start-up transfer (ms)", [&](const Program &p) {
        return fmt(2, latency_inside_message(p, p.startup_message, runs));
    }, "a few ms");
    both("stop latency, SIGINT inside a report transfer (ms)", [&](const Program &p) {
        return fmt(2, latency_inside_message(p, p.report_message, runs));
    }, "a few ms");
    both("stop latency, in the 100 ms conversion pause (ms)", [&](const Program &p) {
        return p.conversion_trigger ? fmt(2, latency_from_outside(p, p.options, *p.conversion_trigger, 1, 0.03, runs)) : "-";
    }, "a few ms");
    both("stop latency, in the 1000 ms pause (ms)", [&](const Program &p) {
        return fmt(2, latency_from_outside(p, p.options, p.report_end, 1, 0.3, runs));
    }, "a few ms");
    both("stop latency on a 200 ms-per-message bus, worst moment of start-up and report transfers (messages)",
         [&](const Program &p) {
             const int moments = 2 * runs;
             return fmt(2, std::max(worst_latency_on_slow_bus(p, p.slow_start_up, moments),
                                    worst_latency_on_slow_bus(p, p.slow_report, moments)));
         }, "1");
    Instructions untraced[2];
    both("instructions per report, program and C library (no trace)", [&](const Program &p) {
        Instructions &i = untraced[column(p)];
        i = per_report(p, k1, k2, false);
        return fmt(0, i.program);
    }, "-");
    both("instructions per report in the simulator's library, no trace (not spent on a board)", [&](const Program &p) {
        return fmt(0, untraced[column(p)].simulator);
    }, "-");
    both("instructions per report in the simulator's library, with the trace", [&](const Program &p) {
        return fmt(0, per_report(p, k1, k2, true).simulator);
    }, "-");
    Day day[2];
    const int day_runs = std::min(runs, 3);
    both("a virtual day under a minimal preload shim (s)", [&](const Program &p) {
        Day &d = day[column(p)];
        d = virtual_day(p, day_runs);
        return fmt(2, d.shim);
    }, "-");
    both("a virtual day on the board / under the shim", [&](const Program &p) {
        const Day &d = day[column(p)];
        return fmt(2, d.board / d.shim);
    }, "aim: <= 3");
    both("a virtual day on the board with the trace / under the shim with its trace", [&](const Program &p) {
        const Day &d = day[column(p)];
        return fmt(2, d.traced / d.shim_traced);
    }, "aim: <= 1.5");
    Timing timing[2];
    both("1000 ms pause / 1000 ms", [&](const Program &p) {
        Timing &t = timing[column(p)];
        t = real_time_runs(p, timing_reports, runs);
        return fmt(4, t.pause_ratio);
    }, "aim: <= 1.02");
    both("report period / its sleeps (1.1 s, 1.0 s)", [&](const Program &p) {
        return fmt(4, timing[column(p)].period_ratio);
    }, "1");
    both("report period / sleeps + bus time at 100 kHz", [&](const Program &p) {
        return fmt(4, timing[column(p)].board_period_ratio);
    }, "1");
    both("start to first report (ms) / its sleeps (100 ms, 0 ms)", [&](const Program &p) {
        const Timing &t = timing[column(p)];
        return p.first_report_sleeps > 0 ? fmt(3, t.first_report_ms / (p.first_report_sleeps * ms_per_s))
                                         : fmt(1, t.first_report_ms) + " ms";
    }, "1");
    both("bus time of a board before the first report, at 100 kHz (ms; the simulator has none)", [&](const Program &p) {
        return fmt(1, timing[column(p)].first_report_bus_ms);
    }, "-");
    both("peak resident memory, program with the simulator (KiB)", [&](const Program &p) {
        return fmt(0, timing[column(p)].max_rss_kib);
    }, "-");
    const std::string host_default = fmt(4, host_pause_ratio(default_timer_slack_ns, runs));
    const std::string host_fine = fmt(4, host_pause_ratio(1, runs));
    rows.push_back({"this host: 1000 x usleep(1000) / 1000 ms, default 50 us timer slack", host_default, host_default, "-"});
    rows.push_back({"this host: 1000 x usleep(1000) / 1000 ms, 1 ns timer slack (as the programs)", host_fine, host_fine, "-"});

    std::printf("| figure (median of %d runs) | rtc_monitor | adc_monitor | floor or target |\n", runs);
    std::printf("|---|---|---|---|\n");
    for (const Row &r : rows) {
        std::printf("| %s | %s | %s | %s |\n", r.figure.c_str(), r.rtc.c_str(), r.adc.c_str(), r.floor.c_str());
    }
    std::printf("\nA virtual day (rtc_monitor, adc_monitor): under the minimal shim %.2f s and %.2f s, on the board "
                "%.2f s and %.2f s; with the trace %.2f s and %.2f s under the shim, %.2f s and %.2f s on the board.\n",
                day[0].shim, day[1].shim, day[0].board, day[1].board, day[0].shim_traced, day[1].shim_traced,
                day[0].traced, day[1].traced);
    std::remove((board_dir + "/state").c_str());
    std::remove((board_dir + "/trace").c_str());
    rmdir(board_dir.c_str());
    return 0;
}
