// End-to-end tests of adc_monitor on the simulated board: the real program under build/bin/boardsim,
// its exact standard output, standard error, exit status and bus trace.
//
// Most runs use virtual time, which makes them exact and repeatable: the pauses take no real time, the
// converter's conversions follow the board clock, and a SIGINT raised at a board time lands in a known
// pause. In virtual time the first reading comes at the same board instant as the configuration write,
// before the converter's first conversion (1/860 s) has ended, so it reads the power-on 0 of the
// conversion register; the reading one pause later shows the input.
//
// What both monitors do alike (arguments, the halt without /etc/issue, a missing bus, a failing close,
// no heap) is tested over both programs in tests/programs.
#include "monitors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::expect_clean_stop;
using Strings = std::vector<std::string>;

const std::string &startup = testsupport::start_up_text;
const std::string &stop = testsupport::stop_text;

std::string report(const std::string &volts)
{
    return "AD : " + volts + "\r\n";
}

std::string reports(const Strings &volts)
{
    std::string text;
    for (const auto &v : volts) {
        text += report(v);
    }
    return text;
}

// The conversion register before the first conversion, as printed.
const std::string before_first_conversion = "0.000000";

class AdcMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(testsupport::bin_path("boardsim"))) << "the simulated board is not built";
        ASSERT_TRUE(std::filesystem::exists(testsupport::bin_path("adc_monitor")));
    }

    // A run on a fresh board of its own, traced.
    RunResult run(const Strings &options, const Strings &program_args = {}, const RunOptions &run_options = {})
    {
        Strings all{"--state", dir.file("state"), "--reset", "--trace", trace_path()};
        all.insert(all.end(), options.begin(), options.end());
        Strings program{"adc_monitor"};
        program.insert(program.end(), program_args.begin(), program_args.end());
        return testsupport::run(testsupport::boardsim(all, program), run_options);
    }

    // A virtual-time run of the given input voltage, stopped by SIGINT at the given board time.
    RunResult run_until(const std::string &voltage, const std::string &sigint_at, const Strings &more = {})
    {
        Strings options{"--virtual-time", "--voltage", voltage, "--sigint-at", sigint_at};
        options.insert(options.end(), more.begin(), more.end());
        return run(options);
    }

    std::string trace_path() const { return dir.file("trace"); }
    Strings events() const { return testsupport::trace_events(trace_path()); }

    testsupport::TempDir dir;
};

// Through the simulated converter: volts -> code = round(v / 62.5 uV), clipped to the 16-bit range,
// so the inputs here are whole codes away from any rounding tie.
TEST_F(AdcMonitorTest, ReportsTheInputVoltage)
{
    const struct {
        const char *voltage;
        const char *printed;
    } cases[] = {
        {"1.024", "1.024031"},      // 0x4000, half of the positive full scale
        {"0.256", "0.256008"},      // 0x1000
        {"0.0000625", "0.000063"},  // 0x0001, one step
        {"0", "0.000000"},
        {"-0.0000625", "-0.000000"},  // 0xFFFF reads as negative zero
        {"-1.024", "-1.023969"},      // 0xC000
        {"2.048", "2.048000"},        // one step beyond 0x7FFF, clipped to it
        {"3.3", "2.048000"},
        {"-2.048", "-2.048000"},  // 0x8000
        {"-5", "-2.048000"},
    };
    for (const auto &c : cases) {
        const RunResult r = run_until(c.voltage, "2.5");
        expect_clean_stop(r);
        EXPECT_EQ(r.out, startup + reports({before_first_conversion, c.printed, c.printed}) + stop)
            << "input " << c.voltage << " V";
    }
}

// The program's whole conversation with the converter: bind, one configuration write 01 00 E0, then
// per reading a pointer write and a two-byte read, the pointer sent again every time; one reading per
// second of board time, the first with no wait; the close of the stop last.
TEST_F(AdcMonitorTest, BusTraceOfARun)
{
    const RunResult r = run_until("1.024", "2.5");
    expect_clean_stop(r);
    const Strings expected{
        "0.000000 open /dev/i2c-1",
        "0.000000 bind 0x48",
        "0.000000 write 0x48 01 00 e0",
        "0.000000 write 0x48 00",
        "0.000000 read 0x48 00 00",
        "1.000000 write 0x48 00",
        "1.000000 read 0x48 40 00",
        "2.000000 write 0x48 00",
        "2.000000 read 0x48 40 00",
        "2.500000 sigint",
        "2.500000 close",
    };
    EXPECT_EQ(testsupport::split_lines(testsupport::read_file(trace_path())), expected);
}

// SIGINT in a pause ends it at once: no further reading, the stop text right after the last report
// line, the bus closed.
TEST_F(AdcMonitorTest, SigintInThePauseStopsAtOnce)
{
    const struct {
        const char *at;
        int readings;
    } cases[] = {
        {"0.001", 1},
        {"0.5", 1},
        {"1.999", 2},
        {"3.5", 4},
    };
    for (const auto &c : cases) {
        const RunResult r = run_until("1.024", c.at);
        expect_clean_stop(r);
        Strings volts{before_first_conversion};
        volts.resize(static_cast<size_t>(c.readings), "1.024031");
        EXPECT_EQ(r.out, startup + reports(volts) + stop) << "SIGINT at " << c.at << " s";

        const Strings ev = events();
        ASSERT_GE(ev.size(), 2U);
        EXPECT_EQ(ev[ev.size() - 2], "sigint");
        EXPECT_EQ(ev.back(), "close");
        EXPECT_EQ(testsupport::count(testsupport::read_file(trace_path()), " read 0x48 "), c.readings);
    }
}

// A SIGINT during the start-up stops the program as soon as the message that it came in has returned:
// no later message goes on the bus and no report line is printed after it.
TEST_F(AdcMonitorTest, SigintDuringStartupStopsAfterThatMessage)
{
    const struct {
        const char *message;
        const char *during;
    } cases[] = {
        {"1", "the configuration write"},
        {"2", "the first pointer write"},
        {"3", "the first conversion read"},
    };
    const Strings messages{"write 0x48 01 00 e0", "write 0x48 00", "read 0x48 00 00"};
    for (const auto &c : cases) {
        const RunResult r = run({"--virtual-time", "--voltage", "1.024", "--sigint-at-message", c.message});
        expect_clean_stop(r);
        EXPECT_EQ(r.out, startup + stop) << "SIGINT in " << c.during;
        Strings expected{"open /dev/i2c-1", "bind 0x48"};
        expected.insert(expected.end(), messages.begin(), messages.begin() + std::stoi(c.message));
        expected.insert(expected.end(), {"sigint", "close"});
        EXPECT_EQ(events(), expected) << "SIGINT in " << c.during;
    }
}

// A converter that does not answer, or a bus that times out, go undetected: every reading is the 0
// left in the read buffer, and the program runs on until SIGINT.
TEST_F(AdcMonitorTest, FailedReadsReportZero)
{
    for (const char *fault : {"absent=0x48", "timeout=1"}) {
        const RunResult r = run_until("1.024", "2.5", {"--fault", fault});
        expect_clean_stop(r);
        EXPECT_EQ(r.out, startup + reports({"0.000000", "0.000000", "0.000000"}) + stop) << fault;
    }
}

// In real time each report line reaches the pipe as soon as it is printed, before the pause: the test
// sends SIGINT from outside only after it has seen two report lines arrive.
TEST_F(AdcMonitorTest, ReportLinesArriveWhileTheProgramRuns)
{
    RunOptions options;
    options.sigint_on_output = "\r\n";
    options.sigint_on_output_count = 5;  // the three start-up lines and two report lines
    options.deadline = std::chrono::seconds(20);
    const RunResult r = run({"--voltage", "1.024"}, {}, options);
    EXPECT_TRUE(r.sigint_sent);
    expect_clean_stop(r);

    ASSERT_EQ(r.out.substr(0, startup.size()), startup);
    ASSERT_GE(r.out.size(), startup.size() + stop.size());
    ASSERT_EQ(r.out.substr(r.out.size() - stop.size()), stop);
    const Strings lines = testsupport::split_lines(r.out.substr(startup.size(), r.out.size() - startup.size() - stop.size()));
    ASSERT_GE(lines.size(), 2U);
    // The very first reading may still find the converter's first conversion unfinished.
    EXPECT_TRUE(lines[0] == "AD : 0.000000\r" || lines[0] == "AD : 1.024031\r") << lines[0];
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_EQ(lines[i], "AD : 1.024031\r") << "line " << i;
    }
}

}  // namespace
