// What rtc_monitor and adc_monitor do alike, one table over both programs on the simulated board:
// arguments are ignored, the halt on an unknown platform, a bus that cannot be opened or bound, a close
// that fails, and no heap memory. Each program's own reports are tested beside its sources' tests.
#include "monitors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::expect_clean_stop;
using testsupport::start_up_text;
using testsupport::stop_text;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A virtual-time run of either program stopped at this board time lands in a pause after whole reports.
const std::string stop_at = "2.5";

struct Monitor {
    std::string name;     // in build/bin
    std::string address;  // its chip's, as the bus trace shows it
    Strings inputs;       // boardsim options that set what its chip measures
    std::string reports;  // what it prints between the start-up lines and the stop text up to stop_at
};

std::string clock_report(int second)
{
    return "Day  7\r\nCalendar 2099 12 31\r\nhour : 23 : 59 : " + std::to_string(second) +
           " \r\ntemperature : 25.25 Celsius\r\n\r\n";
}

// The clock reports every 1.1 s from 23:59:50; the converter's first reading comes before its first
// conversion has ended, then one a second.
const Monitor rtc_monitor{"rtc_monitor", "0x68", {}, clock_report(50) + clock_report(51) + clock_report(52)};
const Monitor adc_monitor{"adc_monitor", "0x48", {"--voltage", "1.024"},
                          "AD : 0.000000\r\nAD : 1.024031\r\nAD : 1.024031\r\n"};

void PrintTo(const Monitor *monitor, std::ostream *os) { *os << monitor->name; }

class Monitors : public ::testing::TestWithParam<const Monitor *> {
protected:
    const Monitor &monitor() const { return *GetParam(); }

    // A run on a fresh board of its own, traced; program is the monitor with args, or a command that
    // runs it.
    RunResult run(const Strings &options, const Strings &program, const RunOptions &how = {})
    {
        Strings all{"--state", dir.file("state"), "--reset", "--trace", dir.file("trace")};
        all.insert(all.end(), options.begin(), options.end());
        return testsupport::run(testsupport::boardsim(all, program), how);
    }

    RunResult run_monitor(const Strings &options, const Strings &args = {}, const RunOptions &how = {})
    {
        Strings program{monitor().name};
        program.insert(program.end(), args.begin(), args.end());
        return run(options, program, how);
    }

    // Virtual time with the chip's input set, SIGINT at stop_at.
    Strings stopped_run() const
    {
        Strings options{"--virtual-time", "--sigint-at", stop_at};
        options.insert(options.end(), monitor().inputs.begin(), monitor().inputs.end());
        return options;
    }

    Strings events() const { return testsupport::trace_events(dir.file("trace")); }

    testsupport::TempDir dir;
};

TEST_P(Monitors, ArgumentsChangeNothing)
{
    const RunResult plain = run_monitor(stopped_run());
    expect_clean_stop(plain);
    EXPECT_EQ(plain.out, start_up_text + monitor().reports + stop_text);
    const Strings plain_trace = events();
    ASSERT_FALSE(plain_trace.empty());

    const Strings argument_lists[] = {
        {"-h"},
        {"--help", "--version", "0x49"},
        {"--help", "-x", "2000", ""},
        {"", "1", "two words", "--voltage", "2.0"},
    };
    for (const auto &args : argument_lists) {
        SCOPED_TRACE("first argument \"" + args[0] + "\"");
        const RunResult r = run_monitor(stopped_run(), args);
        expect_clean_stop(r);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(events(), plain_trace);
    }
}

// Without /etc/issue the device layer halts before any device is opened, with its prefix and message on
// one line; Ctrl-C still stops the program with the stop text and status 0, and the bus is never touched
// (so descriptor 0, the record's initial value, is left alone too).
TEST_P(Monitors, SigintWhileHaltedWithoutAnIssueFileStopsBeforeTheBusIsOpened)
{
    RunOptions how;
    how.sigint_on_output = "unrecognized!!!\r\n";
    how.sigint_delay = 100ms;
    how.deadline = 20s;
    const RunResult r = run_monitor({"--no-issue"}, {}, how);
    EXPECT_TRUE(r.sigint_sent) << "the program did not halt with the platform check's message";
    expect_clean_stop(r);
    EXPECT_EQ(r.out, "USE_DEV_LIB \r\nCurrent environment: Device read failed or unrecognized!!!\r\n" + stop_text);
    EXPECT_EQ(events(), Strings{});
}

// The layer's messages end the run with status 1 before any report and before the chip is written.
TEST_P(Monitors, ABusThatCannotBeOpenedOrBoundEndsWithStatusOneBeforeAnyReport)
{
    const struct {
        const char *fault;
        std::string out_tail;
        std::string err;
        Strings events;
    } cases[] = {
        {"no-bus", "Failed to open i2c device\r\n", "Failed to open i2c device.\n: No such file or directory\n",
         {"open /dev/i2c-1 ENOENT"}},
        {"bind-refused", "Failed to access bus.\n", "", {"open /dev/i2c-1", "bind " + monitor().address + " EBUSY"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        Strings options{"--virtual-time", "--fault", c.fault};
        options.insert(options.end(), monitor().inputs.begin(), monitor().inputs.end());
        const RunResult r = run_monitor(options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start_up_text + c.out_tail);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(events(), c.events);
    }
}

TEST_P(Monitors, AFailingCloseIsReportedAndTheStopStillSucceeds)
{
    const RunResult r = run_monitor({"--virtual-time", "--fault", "close-fails", "--sigint-at", "0.5"});
    EXPECT_EQ(r.err, "Failed to close i2c device.\n: Input/output error\n");
    ASSERT_GE(r.out.size(), stop_text.size());
    EXPECT_EQ(r.out.substr(r.out.size() - stop_text.size()), stop_text);
    EXPECT_EQ(r.status, 0);
}

// The whole process, device layer and stdio included, runs without heap memory.
TEST_P(Monitors, UsesNoHeapMemory)
{
    if (const auto why = testsupport::valgrind_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    RunOptions how;
    how.deadline = 60s;
    const RunResult r = run(stopped_run(), {testsupport::valgrind_path, "--error-exitcode=99",
                                            testsupport::bin_path(monitor().name)},
                            how);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, start_up_text + monitor().reports + stop_text);
    EXPECT_NE(r.err.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, Monitors, ::testing::Values(&rtc_monitor, &adc_monitor));

}  // namespace
