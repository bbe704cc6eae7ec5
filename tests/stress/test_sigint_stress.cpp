// SIGINT at random moments, hundreds of times: each program runs on the simulated board and is
// interrupted at a moment drawn at random across all of its phases (the halt on an unknown platform,
// start-up, bus transfers, prints, the conversion pause and the one-second pause), in virtual time
// (--sigint-at, --sigint-at-message) and in real time (the test sends SIGINT itself). Every run must
// end the same way: status 0, nothing on standard error, the stop text once and last, after complete
// lines only, the bus opened at most once and closed exactly once as the last bus event.
//
// In virtual time a run is deterministic, so its output and bus trace must also be a prefix of an
// uninterrupted reference run's: an interrupted program does nothing that a running one would not.
//
// The moments come from a random generator whose seed is printed first; STRESS_SEED=N repeats a run
// and STRESS_RUNS=K multiplies the number of runs.
#include "monitors.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace std::chrono_literals;

const std::string &stop_text = testsupport::stop_text;
const std::string &banner = testsupport::banner_text;
const std::string &halt_message = testsupport::halt_text;
const std::string &environment_prefix = testsupport::environment_text;

// A program, the board it runs on and the lines it may print, in order.
struct Program {
    std::string name;
    std::vector<std::string> board_options;
    std::vector<std::string> start_up;     // exact lines
    std::vector<std::string> report;       // patterns of one report's lines, repeated without end
    double virtual_span_s;                 // virtual-time moments are drawn from 0 to this
    int real_span_ms;                      // real-time delays are drawn from 0 to this
    int real_messages;                     // real-time SIGINTs land inside one of the first this many messages
};

const std::vector<std::string> start_up_lines = {"USE_DEV_LIB \r", "Current environment: Raspbian\r", "DEV I2C Device\r"};

// Three reports and the pauses between them; in real time the start-up, two reports and both
// pauses of the first (the clock's 100 ms conversion wait and the 1000 ms pause) and a little more.
const Program rtc_monitor = {
    "rtc_monitor",
    {},
    start_up_lines,
    {R"(Day  \d\r)", R"(Calendar \d+ \d+ \d+\r)", R"(hour : \d+ : \d+ : \d+ \r)", R"(temperature : -?\d+\.\d\d Celsius\r)", "\r"},
    3.4,
    1300,
    45,  // start-up (19 messages) and the first report (25)
};

const Program adc_monitor = {
    "adc_monitor",
    {"--voltage", "sine:1.0,0.5,2"},
    start_up_lines,
    {R"(AD : -?\d+\.\d{6}\r)"},
    3.1,
    1100,
    5,  // the configuration write and the first two reports (2 each)
};

std::uint64_t stress_seed()
{
    static const std::uint64_t seed = [] {
        const char *given = std::getenv("STRESS_SEED");
        const std::uint64_t s = given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
        std::cout << "stress seed: " << s << " (repeat with STRESS_SEED=" << s << ")\n";
        return s;
    }();
    return seed;
}

int runs(int base)
{
    const char *factor = std::getenv("STRESS_RUNS");
    const long k = factor != nullptr ? std::max(1L, std::strtol(factor, nullptr, 10)) : 1;
    return static_cast<int>(base * k);
}

// One interrupted run: how to start it and what it gave.
struct Case {
    std::string description;  // the boardsim options or the delay, enough to repeat it by hand
    std::vector<std::string> options;
    RunOptions how;
    std::string issue;        // served as /etc/issue when not empty
    bool halts = false;       // the platform check fails: the program never reaches the bus
    RunResult result;
    std::vector<std::string> trace;
};

// Runs every case on a fresh board of its own, several at once: the real-time ones mostly sleep.
void run_all(const Program &program, std::vector<Case> &cases, unsigned at_once)
{
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            Case &c = cases[i];
            TempDir board;
            std::vector<std::string> options = program.board_options;
            options.insert(options.end(), c.options.begin(), c.options.end());
            options.insert(options.end(), {"--state", board.file("state"), "--trace", board.file("trace")});
            if (!c.issue.empty()) {
                testsupport::write_file(board.file("issue"), c.issue);
                options.insert(options.end(), {"--issue", board.file("issue")});
            }
            c.how.deadline = 20s;
            c.result = testsupport::run(testsupport::boardsim(options, {program.name}), c.how);
            c.trace = testsupport::trace_events(board.file("trace"));
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < at_once; w++) {
        workers.emplace_back(worker);
    }
    for (auto &w : workers) {
        w.join();
    }
}

bool is_bus_open(const std::string &event) { return event.rfind("open /dev/i2c-1", 0) == 0; }

// The lines before the stop text follow the program's start-up and report patterns, in order.
std::string check_lines(const Program &program, const std::vector<std::string> &lines, bool halts)
{
    std::vector<std::string> expected_start = program.start_up;
    if (halts) {
        expected_start = {};
    }
    std::size_t i = 0;
    for (; i < lines.size() && i < expected_start.size(); i++) {
        if (lines[i] != expected_start[i]) {
            return "start-up line " + std::to_string(i) + " is \"" + lines[i] + "\"";
        }
    }
    if (halts) {
        return "";
    }
    for (std::size_t k = 0; i < lines.size(); i++, k++) {
        const std::regex pattern(program.report[k % program.report.size()]);
        if (!std::regex_match(lines[i], pattern)) {
            return "line " + std::to_string(i) + " \"" + lines[i] + "\" is not \"" + program.report[k % program.report.size()] + "\"";
        }
    }
    return "";
}

// What every interrupted run must show. Returns the first thing wrong, or nothing.
std::string check_run(const Program &program, const Case &c)
{
    const RunResult &r = c.result;
    if (r.timed_out) return "did not stop";
    if (r.signal != 0) return "ended by signal " + std::to_string(r.signal);
    if (r.status != 0) return "exit status " + std::to_string(r.status) + ", stderr: " + r.err;
    if (!r.err.empty()) return "stderr: " + r.err;
    if (testsupport::count(r.out, "Handler:Program stop") != 1) return "stop text not exactly once";
    if (r.out.size() < stop_text.size() || r.out.compare(r.out.size() - stop_text.size(), stop_text.size(), stop_text) != 0) {
        return "stop text is not the last output";
    }
    const std::string before = r.out.substr(0, r.out.size() - stop_text.size());
    // Only the environment line can be cut: it is printed a character at a time while /etc/issue is read.
    const std::string cut = before.substr(before.rfind('\n') + 1);
    const std::string complete = before.substr(0, before.size() - cut.size());
    if (!cut.empty() && (cut.rfind(environment_prefix, 0) != 0 || complete != banner)) {
        return "a line was cut by the stop";
    }
    if (c.halts) {
        // Halted, or stopped while still checking the platform.
        if (before.rfind(banner, 0) != 0 || (!cut.empty() && before.find(halt_message) != std::string::npos)) {
            return "halt output is \"" + before + "\"";
        }
    } else if (std::string wrong = check_lines(program, testsupport::split_lines(complete), false); !wrong.empty()) {
        return wrong;
    } else if (!program.start_up[1].starts_with(cut)) {
        return "environment line cut as \"" + cut + "\"";
    }

    const auto opens = std::count_if(c.trace.begin(), c.trace.end(), is_bus_open);
    const auto closes = std::count(c.trace.begin(), c.trace.end(), "close");
    const auto sigints = std::count(c.trace.begin(), c.trace.end(), "sigint");
    if (c.halts) {
        // Stopped before the bus was ever opened: nothing was closed either (descriptor 0 was left alone).
        return c.trace.empty() ? "" : "bus events in a halted program: " + c.trace.front();
    }
    if (sigints > 1) return "SIGINT raised more than once";
    if (opens == 0 && closes == 0 && static_cast<std::size_t>(sigints) == c.trace.size()) {
        return "";  // stopped before DEV_I2C_Init opened the bus
    }
    if (opens != 1) return "bus opened " + std::to_string(opens) + " times";
    if (closes != 1) return "bus closed " + std::to_string(closes) + " times";
    if (c.trace.back() != "close") return "bus event after the close: " + c.trace.back();
    return "";
}

std::vector<std::string> without_stop(const std::vector<std::string> &trace)
{
    std::vector<std::string> events;
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(events),
                 [](const std::string &e) { return e != "sigint" && e != "close"; });
    return events;
}

// An uninterrupted virtual-time run past every moment drawn: what the program prints and does on
// the bus when nothing stops it.
struct Reference {
    bool stopped = false;  // the reference run itself ended as every run must
    std::string out;
    std::vector<std::string> trace;
};

Reference reference_run(const Program &program, const std::vector<std::string> &board_options = {}, double span_s = 0.0)
{
    std::vector<Case> one(1);
    one[0].options = board_options;
    one[0].options.insert(one[0].options.end(),
                          {"--virtual-time", "--sigint-at", std::to_string(std::max(span_s, program.virtual_span_s) + 1.0)});
    run_all(program, one, 1);
    const std::string wrong = check_run(program, one[0]);
    EXPECT_EQ(wrong, "") << "uninterrupted run, " << one[0].options.back() << " s";
    const RunResult &r = one[0].result;
    return {wrong.empty(), r.out.substr(0, r.out.size() - std::min(r.out.size(), stop_text.size())), without_stop(one[0].trace)};
}

std::string check_prefix_of(const Reference &reference, const Case &c)
{
    const std::string before = c.result.out.substr(0, c.result.out.size() - stop_text.size());
    if (reference.out.compare(0, before.size(), before) != 0) return "output is not a prefix of an uninterrupted run's";
    const auto events = without_stop(c.trace);
    if (events.size() > reference.trace.size() || !std::equal(events.begin(), events.end(), reference.trace.begin())) {
        return "bus trace is not a prefix of an uninterrupted run's";
    }
    return "";
}

class SigintStress : public ::testing::TestWithParam<const Program *> {
protected:
    const Program &program() const { return *GetParam(); }

    std::mt19937_64 &random()
    {
        return generator_;
    }

    // Runs the cases and reports each failed one with its description and the seed (at most a few).
    void expect_all_stop_cleanly(std::vector<Case> &cases, unsigned at_once, const Reference *reference = nullptr)
    {
        run_all(program(), cases, at_once);
        int reported = 0;
        constexpr int report_limit = 8;
        for (const Case &c : cases) {
            std::string wrong = check_run(program(), c);
            if (wrong.empty() && reference != nullptr) {
                wrong = check_prefix_of(*reference, c);
            }
            if (!wrong.empty() && reported++ < report_limit) {
                ADD_FAILURE() << program().name << " " << c.description << ": " << wrong << "\n(seed " << stress_seed()
                              << ")\nstdout: " << c.result.out;
            }
        }
        EXPECT_EQ(reported, 0) << "of " << cases.size() << " runs";
    }

    static unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

private:
    std::mt19937_64 generator_{stress_seed() ^ std::hash<std::string>{}(
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Moments of the board clock anywhere from the first instant to the third report's pause.
TEST_P(SigintStress, VirtualTimeMomentAnywhere)
{
    const Reference reference = reference_run(program());
    ASSERT_TRUE(reference.stopped);
    std::uniform_real_distribution<double> moment(0.0, program().virtual_span_s);
    std::vector<Case> cases(runs(120));
    for (std::size_t i = 0; i < cases.size(); i++) {
        // A few at the very start, where the first bus transfers find the moment passed.
        const double at = i % 10 == 0 ? moment(random()) / 1000.0 : moment(random());
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", at);
        cases[i].options = {"--virtual-time", "--sigint-at", text};
        cases[i].description = std::string("--virtual-time --sigint-at ") + text;
    }
    expect_all_stop_cleanly(cases, cores(), &reference);
}

// SIGINT inside any bus message of start-up and the first reports; the program stops as that message
// returns.
TEST_P(SigintStress, VirtualTimeInsideAnyTransfer)
{
    const Reference reference = reference_run(program());
    ASSERT_TRUE(reference.stopped);
    const auto messages = std::count_if(reference.trace.begin(), reference.trace.end(), [](const std::string &e) {
        return e.rfind("write ", 0) == 0 || e.rfind("read ", 0) == 0;
    });
    ASSERT_GT(messages, 0);
    std::uniform_int_distribution<long> message(1, messages);
    std::vector<Case> cases(runs(120));
    for (Case &c : cases) {
        const std::string n = std::to_string(message(random()));
        c.options = {"--virtual-time", "--sigint-at-message", n};
        c.description = "--virtual-time --sigint-at-message " + n;
    }
    expect_all_stop_cleanly(cases, cores(), &reference);
}

bool is_message(const std::string &event) { return event.rfind("write ", 0) == 0 || event.rfind("read ", 0) == 0; }

// On a slow bus (each message 200 ms of board time) a moment drawn at random mostly falls inside a
// message: that message completes, and no other follows it.
TEST_P(SigintStress, SlowBusMomentAnywhere)
{
    const std::vector<std::string> slow = {"--fault", "slow=200"};
    const double span_s = 3 * program().virtual_span_s;
    const Reference reference = reference_run(program(), slow, span_s);
    ASSERT_TRUE(reference.stopped);
    std::uniform_real_distribution<double> moment(0.0, span_s);
    std::vector<Case> cases(runs(60));
    for (Case &c : cases) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", moment(random()));
        c.options = {"--fault", "slow=200", "--virtual-time", "--sigint-at", text};
        c.description = std::string("--fault slow=200 --virtual-time --sigint-at ") + text;
    }
    expect_all_stop_cleanly(cases, cores(), &reference);
    for (const Case &c : cases) {
        const auto sigint = std::find(c.trace.begin(), c.trace.end(), "sigint");
        EXPECT_LE(std::count_if(sigint, c.trace.end(), is_message), 1) << c.description;
    }
}

// Halted on an unrecognised platform (no issue file, or a first word too short), or still checking
// it: SIGINT from outside at a random delay after the banner.
TEST_P(SigintStress, HaltOnAnUnknownPlatform)
{
    const std::vector<std::string> short_words = {"", "Rasp", "Pi", " Raspbian", "abcd efgh"};
    std::uniform_int_distribution<int> delay_ms(0, 30);
    std::uniform_int_distribution<std::size_t> word(0, short_words.size());
    std::vector<Case> cases(runs(30));
    for (Case &c : cases) {
        const std::size_t w = word(random());
        const int delay = delay_ms(random());
        c.halts = true;
        c.how.sigint_on_output = banner;
        c.how.sigint_delay = std::chrono::milliseconds(delay);
        if (w == short_words.size()) {
            c.options = {"--no-issue"};
            c.description = "--no-issue, SIGINT " + std::to_string(delay) + " ms after the banner";
        } else {
            // An issue file that holds nothing but a short word, or one followed by more text.
            c.issue = short_words[w].empty() ? std::string(1, '\n') : short_words[w] + " GNU/Linux\n";
            c.description = "issue \"" + short_words[w] + "\", SIGINT " + std::to_string(delay) + " ms after the banner";
        }
    }
    expect_all_stop_cleanly(cases, 4 * cores());
    for (const Case &c : cases) {
        EXPECT_TRUE(c.result.sigint_sent) << c.description << ": ended before the SIGINT";
    }
}

// Real time, SIGINT from outside: from the banner on, through start-up, the first reports and the
// pauses between them. Mostly this lands in a sleep; a few land at once, in start-up.
TEST_P(SigintStress, RealTimeSignalFromOutside)
{
    std::uniform_int_distribution<int> delay_ms(0, program().real_span_ms);
    std::vector<Case> cases(runs(40));
    for (std::size_t i = 0; i < cases.size(); i++) {
        const int delay = i % 8 == 0 ? 0 : delay_ms(random());
        cases[i].how.sigint_on_output = banner;
        cases[i].how.sigint_delay = std::chrono::milliseconds(delay);
        cases[i].description = "real time, SIGINT " + std::to_string(delay) + " ms after the banner";
    }
    expect_all_stop_cleanly(cases, 4 * cores());
    for (const Case &c : cases) {
        EXPECT_TRUE(c.result.sigint_sent) << c.description << ": ended before the SIGINT";
    }
}

// Real time, SIGINT inside a bus message of start-up or the first report, raised by the board.
TEST_P(SigintStress, RealTimeInsideATransfer)
{
    std::uniform_int_distribution<int> message(1, program().real_messages);
    std::vector<Case> cases(runs(16));
    for (Case &c : cases) {
        const std::string n = std::to_string(message(random()));
        c.options = {"--sigint-at-message", n};
        c.description = "real time, --sigint-at-message " + n;
    }
    expect_all_stop_cleanly(cases, 4 * cores());
}

// Names each program in test names and failure messages, in place of its address.
void PrintTo(const Program *program, std::ostream *os) { *os << program->name; }

INSTANTIATE_TEST_SUITE_P(Programs, SigintStress, ::testing::Values(&rtc_monitor, &adc_monitor));

}  // namespace
