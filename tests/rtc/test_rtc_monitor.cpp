// rtc_monitor end to end on the simulated board: byte-exact standard output and error, exit status and
// bus trace, in virtual time (deterministic) and in real time with real signals from the test.
// What both monitors do alike (arguments, the halt without /etc/issue, a missing bus, a failing close,
// no heap) is tested over both programs in tests/programs.
#include "monitors.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using testsupport::boardsim;
using testsupport::count;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace std::chrono_literals;

using testsupport::stop_text;
const std::string &start_up = testsupport::start_up_text;

std::string day_line(int day) { return "Day  " + std::to_string(day) + "\r\n"; }

std::string calendar_line(int year, int month, int date)
{
    char text[64];
    snprintf(text, sizeof text, "Calendar %d %d %d\r\n", year, month, date);
    return text;
}

std::string time_line(int hour, int minute, int second)
{
    char text[64];
    snprintf(text, sizeof text, "hour : %d : %d : %d \r\n", hour, minute, second);
    return text;
}

std::string temperature_line(double degrees)
{
    char text[64];
    snprintf(text, sizeof text, "temperature : %0.2f Celsius\r\n\r\n", degrees);
    return text;
}

class RtcMonitor : public ::testing::Test {
protected:
    // Runs rtc_monitor on a fresh board with the given boardsim options.
    RunResult run(std::vector<std::string> options, const RunOptions &how = {})
    {
        options.insert(options.end(), {"--state", dir.file("state"), "--trace", dir.file("trace")});
        return testsupport::run(boardsim(options, {"rtc_monitor"}), how);
    }

    std::vector<std::string> trace() const { return testsupport::trace_events(dir.file("trace")); }

    TempDir dir;
};

// In virtual time a pass takes exactly 1.1 s (the 100 ms conversion pause and the 1000 ms pause), so the
// report of pass k shows the start time plus k * 1.1 s, whole seconds counted from the seconds write.
TEST_F(RtcMonitor, ReportsFromTheStartTimeThroughTheEndOf2099)
{
    // The SIGINT lands in the conversion pause of pass 10, after its time line.
    const auto r = run({"--virtual-time", "--sigint-at", "11.05"});
    std::string expected = start_up;
    for (int k = 0; k < 10; k++) {
        const int second = 50 + (k * 11) / 10;
        expected += day_line(7) + calendar_line(2099, 12, 31) + time_line(23, 59, second) + temperature_line(25.25);
    }
    expected += day_line(1) + calendar_line(2100, 1, 1) + time_line(0, 0, 1);
    expected += stop_text;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RtcMonitor, StartUpSetsTheClockInOrderThenReadsOneRegisterPerTransfer)
{
    const auto r = run({"--virtual-time", "--sigint-at", "0.05"});
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> expected = {
        "open /dev/i2c-1", "bind 0x68",
        // 24-hour mode on the hours register as the chip holds it
        "write 0x68 02", "read 0x68 00", "write 0x68 02 00",
        // 2099: year, century flag cleared; month 12 keeping it; date 31
        "write 0x68 06 99", "write 0x68 05", "read 0x68 01", "write 0x68 05 01",
        "write 0x68 05", "read 0x68 01", "write 0x68 05 12",
        "write 0x68 04 31",
        // weekday 7
        "write 0x68 03 07",
        // 23:59:50, seconds first, the hour after reading the mode
        "write 0x68 00 50", "write 0x68 01 59", "write 0x68 02", "read 0x68 00", "write 0x68 02 23",
        // first report: weekday, calendar, time, then the temperature conversion is started
        "write 0x68 03", "read 0x68 07",
        "write 0x68 05", "read 0x68 12", "write 0x68 06", "read 0x68 99", "write 0x68 05", "read 0x68 12",
        "write 0x68 04", "read 0x68 31",
        "write 0x68 02", "read 0x68 23", "write 0x68 02", "read 0x68 23", "write 0x68 01", "read 0x68 59",
        "write 0x68 00", "read 0x68 50",
        "write 0x68 0e", "read 0x68 1c", "write 0x68 0e 3c",
        // Ctrl-C in the 100 ms conversion pause: the bus is closed once
        "sigint", "close",
    };
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(r.out, start_up + day_line(7) + calendar_line(2099, 12, 31) + time_line(23, 59, 50) + stop_text);
}

TEST_F(RtcMonitor, SigintInTheOneSecondPauseStopsAfterTheWholeReport)
{
    const auto r = run({"--virtual-time", "--sigint-at", "0.6"});
    EXPECT_EQ(r.out, start_up + day_line(7) + calendar_line(2099, 12, 31) + time_line(23, 59, 50) +
                         temperature_line(25.25) + stop_text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trace().back(), "close");
}

// A SIGINT raised inside any bus transfer stops the program as that message returns: the stop text
// comes once, after complete lines only, the bus is closed once and the status is 0.
TEST_F(RtcMonitor, SigintInsideAnyTransferStopsCleanly)
{
    for (int message = 1; message <= 45; message += 2) {
        SCOPED_TRACE(message);
        TempDir board;
        const auto trace_file = board.file("trace");
        const auto r = testsupport::run(boardsim({"--virtual-time", "--state", board.file("state"), "--trace", trace_file,
                                                  "--sigint-at-message", std::to_string(message)},
                                                 {"rtc_monitor"}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count(r.out, "Handler:Program stop"), 1);
        ASSERT_GE(r.out.size(), stop_text.size());
        EXPECT_EQ(r.out.substr(r.out.size() - stop_text.size()), stop_text);
        const std::string before = r.out.substr(0, r.out.size() - stop_text.size());
        EXPECT_EQ(before.back(), '\n') << "a report line was cut";
        const auto events = testsupport::trace_events(trace_file);
        EXPECT_EQ(std::count(events.begin(), events.end(), "close"), 1);
        EXPECT_EQ(events.back(), "close");
    }
}

TEST_F(RtcMonitor, AClockThatDoesNotAnswerReportsZeros)
{
    const auto r = run({"--virtual-time", "--fault", "absent=0x68", "--sigint-at", "0.5"});
    EXPECT_EQ(r.out, start_up + day_line(0) + calendar_line(2000, 0, 0) + time_line(0, 0, 0) +
                         temperature_line(0.0) + stop_text);
    EXPECT_EQ(r.status, 0);
}

struct IssueCase {
    const char *what;
    std::string issue;          // contents of /etc/issue
    std::string environment;    // the characters shown after "Current environment: "
    bool recognised;
    bool unrecognizable_line;   // "Unrecognizable\r" before the gate's message
};

TEST_F(RtcMonitor, PlatformCheckOnTheFirstWordOfTheIssueFile)
{
    const std::string long_word = "RaspbianRaspbianRaspbianRaspbianRaspbian";  // 40 characters
    const IssueCase cases[] = {
        {"Raspbian", "Raspbian GNU/Linux 12 \\n \\l\n\n", "Raspbian", true, false},
        {"six or more, first six match", "RaspbiX rest", "RaspbiX", true, false},
        {"six or more, differing", "Debian GNU/Linux 12 \\n \\l\n", "Debian", true, false},
        {"exactly five", "Raspb ian", "Raspb", true, false},
        {"four", "Rasp bian", "Rasp", false, true},
        {"leading space", " Raspbian", "", false, true},
        {"newline before the first space", "Ras\npbian x", "Ras\npbian", true, false},
        {"end of file ends the word", "Raspbian", "Raspbian", true, false},
        {"end of file after four", "Rasp", "Rasp", false, true},
        {"empty file", "", "", false, true},
        {"a word too long for the buffer", long_word + " x", long_word.substr(0, 20), true, false},
        {"a long word that differs", "X" + long_word, ("X" + long_word).substr(0, 20), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir board;
        testsupport::write_file(board.file("issue"), c.issue);
        const std::vector<std::string> options = {"--state", board.file("state"), "--issue", board.file("issue"),
                                                  "--fault", "no-bus"};
        const std::string environment_line = "USE_DEV_LIB \r\nCurrent environment: " + c.environment + "\r\n";
        if (c.recognised) {
            // The gate lets the program on to the bus, which this board does not have.
            const auto r = testsupport::run(boardsim(options, {"rtc_monitor"}));
            EXPECT_EQ(r.out, environment_line + "DEV I2C Device\r\nFailed to open i2c device\r\n");
            EXPECT_EQ(r.status, 1);
        } else {
            RunOptions how;
            how.sigint_on_output = "Device read failed or unrecognized!!!\r\n";
            how.sigint_delay = 100ms;
            const auto r = testsupport::run(boardsim(options, {"rtc_monitor"}), how);
            EXPECT_TRUE(r.sigint_sent) << "the program did not halt with the gate's message";
            EXPECT_EQ(r.out, environment_line + (c.unrecognizable_line ? "Unrecognizable\r\n" : "") +
                                 "Device read failed or unrecognized!!!\r\n" + stop_text);
            EXPECT_EQ(r.status, 0);
        }
    }
}

// Real time and real signals from outside.

TEST_F(RtcMonitor, ReportsArriveThroughAPipeOneByOneAndCtrlCInThePauseStopsAtOnce)
{
    RunOptions how;
    how.sigint_on_output = "Celsius\r\n\r\n";
    how.sigint_on_output_count = 2;
    how.sigint_delay = 300ms;  // inside the 1000 ms pause after the second report
    const auto r = run({}, how);
    EXPECT_TRUE(r.sigint_sent) << "reports were held back instead of written out before the pause";
    EXPECT_EQ(count(r.out, "Celsius"), 2);
    EXPECT_EQ(r.out.substr(0, start_up.size()), start_up);
    EXPECT_EQ(r.out.substr(r.out.size() - stop_text.size()), stop_text);
    EXPECT_EQ(r.status, 0);
}

TEST_F(RtcMonitor, CtrlCDuringTheConversionPauseStops)
{
    RunOptions how;
    how.sigint_on_output = "hour : ";
    how.sigint_delay = 30ms;
    const auto r = run({}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "Handler:Program stop"), 1);
    EXPECT_EQ(r.out.substr(r.out.size() - stop_text.size()), stop_text);
}

}  // namespace
