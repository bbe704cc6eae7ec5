// Ctrl-C in every phase of both programs, and the odd standard descriptors they may be started with.
//
// One table over phase x program, in virtual time wherever the board can raise the SIGINT itself: in
// the first read of /etc/issue, inside a chosen bus message, at a moment inside a message of a slow
// bus, in a pause; and, in real time, in the halt. Each run must print exactly the lines that came
// before the SIGINT and then the stop text, and its bus trace must be an uninterrupted run's up to the
// message that the SIGINT came in (which completes, as a kernel transfer does) and then the close.
//
// Then, in real time with the signal from the test, an /etc/issue that blocks (a FIFO); in virtual
// time, descriptors 0, 1 and 2 closed in turn, a standard output whose reader has gone and one that
// cannot be written (/dev/full). (A reader that stops reading: test_stop_blocked_output.)
#include "monitors.h"
#include "process.h"
#include "target_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string &banner = testsupport::banner_text;
const std::string &environment = testsupport::environment_text;
const std::string &start_up = testsupport::start_up_text;
const std::string &halt_line = testsupport::halt_text;
const std::string &stop_text = testsupport::stop_text;

// The clock program's first report, line by line, and the converter's first two readings.
const std::string day = "Day  7\r\n";
const std::string calendar = "Calendar 2099 12 31\r\n";
const std::string time_of_day = "hour : 23 : 59 : 50 \r\n";
const std::string temperature = "temperature : 25.25 Celsius\r\n\r\n";
const std::string first_reading = "AD : 0.000000\r\n";

struct Program {
    std::string name;
    Strings board;  // the board it runs on
};

const Program rtc{"rtc_monitor", {}};
const Program adc{"adc_monitor", {"--voltage", "1.024"}};

const Strings slow_bus = {"--fault", "slow=200"};  // 200 ms of board time per message
constexpr int never_opened = -1;

struct Phase {
    const char *name;
    const Program *program;
    Strings board;                    // board options, the same for the uninterrupted reference run
    Strings stop;                     // how the board raises the SIGINT (virtual time)
    std::optional<std::string> halt;  // or: real time, SIGINT from the test once this was printed
    std::string out;                  // standard output before the stop text
    int messages;                     // bus messages complete before the SIGINT, or never_opened
    bool inside = false;              // the SIGINT came inside the next message, which still completes
};

void PrintTo(const Phase &phase, std::ostream *os) { *os << phase.name; }

const Phase phases[] = {
    {"rtc_reading_the_issue_file", &rtc, {}, {"--sigint-at-issue"}, {}, banner + environment, never_opened},
    {"rtc_halted", &rtc, {"--no-issue"}, {}, halt_line, banner + environment + halt_line, never_opened},
    {"rtc_first_start_up_message", &rtc, {}, {"--sigint-at-message", "1"}, {}, start_up, 1},
    {"rtc_before_the_year_2099_is_written", &rtc, {}, {"--sigint-at-message", "3"}, {}, start_up, 3},
    {"rtc_last_start_up_message", &rtc, {}, {"--sigint-at-message", "17"}, {}, start_up, 17},
    {"rtc_weekday_read", &rtc, {}, {"--sigint-at-message", "19"}, {}, start_up, 19},
    {"rtc_first_calendar_message", &rtc, {}, {"--sigint-at-message", "20"}, {}, start_up + day, 20},
    {"rtc_last_report_message", &rtc, {}, {"--sigint-at-message", "42"}, {}, start_up + day + calendar + time_of_day, 42},
    {"rtc_conversion_pause", &rtc, {}, {"--sigint-at", "0.05"}, {}, start_up + day + calendar + time_of_day, 38},
    {"rtc_one_second_pause", &rtc, {}, {"--sigint-at", "0.6"}, {}, start_up + day + calendar + time_of_day + temperature, 42},
    {"rtc_slow_bus_start_up_message", &rtc, slow_bus, {"--sigint-at", "0.9"}, {}, start_up, 4, true},
    {"rtc_slow_bus_report_message", &rtc, slow_bus, {"--sigint-at", "3.9"}, {}, start_up + day, 19, true},
    {"adc_reading_the_issue_file", &adc, {}, {"--sigint-at-issue"}, {}, banner + environment, never_opened},
    {"adc_halted", &adc, {"--no-issue"}, {}, halt_line, banner + environment + halt_line, never_opened},
    {"adc_configuration_write", &adc, {}, {"--sigint-at-message", "1"}, {}, start_up, 1},
    {"adc_first_conversion_read", &adc, {}, {"--sigint-at-message", "3"}, {}, start_up, 3},
    {"adc_second_pointer_write", &adc, {}, {"--sigint-at-message", "4"}, {}, start_up + first_reading, 4},
    {"adc_one_second_pause", &adc, {}, {"--sigint-at", "0.5"}, {}, start_up + first_reading, 3},
    {"adc_slow_bus_configuration_write", &adc, slow_bus, {"--sigint-at", "0.1"}, {}, start_up, 0, true},
    {"adc_slow_bus_conversion_read", &adc, slow_bus, {"--sigint-at", "0.5"}, {}, start_up, 2, true},
};

bool is_stop_event(const std::string &event) { return event == "sigint" || event == "close"; }

// A run on a fresh board of its own: its result and bus trace.
struct BoardRun {
    RunResult result;
    Strings trace;
};

BoardRun run_on_board(const Program &program, const Strings &board, const RunOptions &how = {})
{
    TempDir dir;
    Strings options = program.board;
    options.insert(options.end(), board.begin(), board.end());
    options.insert(options.end(), {"--state", dir.file("state"), "--trace", dir.file("trace")});
    BoardRun run{testsupport::run(testsupport::boardsim(options, {program.name}), how), {}};
    run.trace = testsupport::trace_events(dir.file("trace"));
    return run;
}

// The bus events of an uninterrupted virtual-time run, long past every phase of the table.
Strings reference_bus(const Program &program, const Strings &board)
{
    Strings options = board;
    options.insert(options.end(), {"--virtual-time", "--sigint-at", "20"});
    Strings events = run_on_board(program, options).trace;
    std::erase_if(events, is_stop_event);
    return events;
}

class StopPhases : public ::testing::TestWithParam<Phase> {};

TEST_P(StopPhases, StopsAfterAtMostTheMessageThatTheSigintCameIn)
{
    const Phase &phase = GetParam();
    Strings board = phase.board;
    RunOptions how;
    if (phase.halt) {
        how.sigint_on_output = *phase.halt;
        how.sigint_delay = std::chrono::milliseconds(100);
    } else {
        board.push_back("--virtual-time");
        board.insert(board.end(), phase.stop.begin(), phase.stop.end());
    }
    const BoardRun run = run_on_board(*phase.program, board, how);
    const RunResult &r = run.result;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, phase.out + stop_text);

    Strings expected;
    if (phase.messages == never_opened) {
        // No bus was opened, so none is closed; only a SIGINT that the board raised shows.
        if (!phase.halt) {
            expected.push_back("sigint");
        }
    } else {
        const Strings reference = reference_bus(*phase.program, phase.board);
        const std::size_t before = 2 + static_cast<std::size_t>(phase.messages);  // open and bind first
        ASSERT_GT(reference.size(), before);
        expected.assign(reference.begin(), reference.begin() + static_cast<long>(before));
        expected.push_back("sigint");
        if (phase.inside) {
            expected.push_back(reference[before]);
        }
        expected.push_back("close");
    }
    EXPECT_EQ(run.trace, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopPhases, ::testing::ValuesIn(phases),
                         [](const ::testing::TestParamInfo<Phase> &param) { return std::string(param.param.name); });

// An /etc/issue that blocks: a FIFO that nobody opens for writing blocks the open; one that a writer
// holds open after "Ras" blocks the read after three characters. Ctrl-C ends either at once, before
// any bus is opened.
TEST(StopWhileTheIssueFileBlocks, CtrlCEndsTheOpenOrTheReadWithTheStopText)
{
    for (const Program *program : {&rtc, &adc}) {
        for (const bool writer : {false, true}) {
            SCOPED_TRACE(program->name + (writer ? ", read blocks" : ", open blocks"));
            TempDir dir;
            const std::string fifo = dir.file("issue");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            int held = -1;
            if (writer) {
                // Read-write, so that this open does not wait for a reader itself.
                held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(held, 0);
                ASSERT_EQ(write(held, "Ras", 3), 3);
            }
            RunOptions how;
            // Standard output is line-buffered: "Ras" shows only once the line is ended, by the stop.
            how.sigint_on_output = banner;
            how.sigint_delay = std::chrono::milliseconds(300);
            how.deadline = std::chrono::seconds(10);
            const BoardRun run = run_on_board(*program, {"--issue", fifo}, how);
            if (held >= 0) {
                close(held);
            }
            EXPECT_TRUE(run.result.sigint_sent);
            EXPECT_FALSE(run.result.timed_out);
            EXPECT_EQ(run.result.status, 0);
            std::string expected = banner;
            if (writer) {
                expected += environment + "Ras";
            }
            expected += stop_text;
            EXPECT_EQ(run.result.out, expected);
            EXPECT_EQ(run.trace, Strings{});
        }
    }
}

// Started with descriptor 0, 1 or 2 closed, a program runs on the bus as it does with all three open,
// the close at the stop included. (Which number the bus gets is checked by the probe in tests/device:
// the board serves the bus from /dev/null and stdio writes past the preload, so a report line that
// went to a bus descriptor would not show in the trace.)
TEST(StandardDescriptors, ClosedOnesNeverCarryBusTraffic)
{
    for (const Program *program : {&rtc, &adc}) {
        const Strings board = {"--virtual-time", "--sigint-at", "2.5"};
        const BoardRun normal = run_on_board(*program, board);
        ASSERT_EQ(normal.result.status, 0);
        ASSERT_EQ(normal.trace.back(), "close");
        for (int closed = 0; closed <= 2; closed++) {
            SCOPED_TRACE(program->name + ", descriptor " + std::to_string(closed) + " closed");
            RunOptions how;
            how.closed_descriptors = {closed};
            const BoardRun run = run_on_board(*program, board, how);
            EXPECT_EQ(run.result.status, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.result.out, closed == 1 ? "" : normal.result.out);
            EXPECT_EQ(run.trace, normal.trace);
        }
    }
}

// Standard output a pipe whose reader has gone. With SIGPIPE at its default the kernel ends the program
// at the first line it writes (the banner).
TEST(ReaderGone, WithSigpipeAtItsDefaultTheFirstLineEndsTheProgram)
{
    for (const Program *program : {&rtc, &adc}) {
        SCOPED_TRACE(program->name);
        RunOptions how;
        how.stdout_reader_gone = true;
        const BoardRun by_default = run_on_board(*program, {"--virtual-time", "--sigint-at", "2.5"}, how);
        EXPECT_EQ(by_default.result.signal, SIGPIPE);
        EXPECT_EQ(by_default.result.err, "");
        EXPECT_EQ(by_default.trace, Strings{}) << "the banner is the first write";
    }
}

// A report that cannot be written ends the program, whatever the error: the reader gone while SIGPIPE
// is ignored (as systemd starts services), or a full disk. One line on standard error names the error,
// the bus is closed after the first report's readings, and the status is 1. (The start-up lines are
// not checked: the first report follows them at once.)
TEST(WriteErrors, TheFirstUnwrittenReportEndsTheProgram)
{
    struct Output {
        const char *what;
        bool reader_gone;           // else: standard output is /dev/full
        const char *error;
    };
    struct Reading {
        const Program *program;
        int messages;  // the first report's messages before its first line
    };
    for (const Output &output : {Output{"reader gone, SIGPIPE ignored", true, "Broken pipe"},
                                 Output{"/dev/full", false, "No space left on device"}}) {
        for (const Reading &reading : {Reading{&rtc, 19}, Reading{&adc, 3}}) {
            SCOPED_TRACE(reading.program->name + ", " + output.what);
            if (output.reader_gone && testsupport::target_is_emulated()) {
                // Under qemu-user the emulated launcher's exec of the program does not hand on an
                // ignored SIGPIPE (seen: the program is ended by it).
                continue;
            }
            TempDir dir;
            Strings board = reading.program->board;
            board.insert(board.end(), {"--virtual-time", "--sigint-at", "2.5", "--state", dir.file("state"), "--trace",
                                       dir.file("trace")});
            Strings command = testsupport::boardsim(board, {reading.program->name});
            RunOptions how;
            if (output.reader_gone) {
                how.stdout_reader_gone = true;
                how.ignore_sigpipe = true;
            } else {
                command = stress::through_target_emulator(command);
                command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
            }
            const RunResult r = testsupport::run(command, how);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("Failed to write report: ") + output.error + "\n");
            Strings expected = reference_bus(*reading.program, {});
            expected.resize(2 + static_cast<std::size_t>(reading.messages));
            expected.push_back("close");
            EXPECT_EQ(testsupport::trace_events(dir.file("trace")), expected);
        }
    }
}

}  // namespace
