// What rtc_monitor and adc_monitor do alike, one table over both programs on the simulated board:
// arguments are ignored, the halt on an unknown platform, a bus that cannot be opened or bound, a close
// that fails, no heap memory, and output samples in the documentation that match the output.
// Each program's own reports are tested with its sources' tests.
#include "monitors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>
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
    std::string readme_sample;  // the README line that introduces a sample of its output, if any
};

std::string clock_report(int second)
{
    return "Day  7\r\nCalendar 2099 12 31\r\nhour : 23 : 59 : " + std::to_string(second) +
           " \r\ntemperature : 25.25 Celsius\r\n\r\n";
}

// The clock reports every 1.1 s from 23:59:50; the converter's first reading comes before its first
// conversion has ended, then one a second.
const Monitor rtc_monitor{"rtc_monitor", "0x68", {}, clock_report(50) + clock_report(51) + clock_report(52),
                          "`rtc_monitor` on the simulated board:"};
const Monitor adc_monitor{"adc_monitor", "0x48", {"--voltage", "1.024"},
                          "AD : 0.000000\r\nAD : 1.024031\r\nAD : 1.024031\r\n", ""};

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

// --- The output samples of the manual pages and the README ------------------------------------------

// Text as cat -A shows it: a carriage return as ^M, the end of each line as $.
std::string as_cat_shows(const std::string &text)
{
    std::string shown;
    for (const char c : text) {
        if (c == '\r') {
            shown += "^M";
        } else if (c == '\n') {
            shown += "$\n";
        } else {
            shown += c;
        }
    }
    return shown;
}

// The no-fill blocks (.nf to .fi) of a manual page that show output as cat -A does, every line ending
// in \(haM$, as the page prints them: \(ha as ^ and the placeholder \fIword\fP as this board's word.
Strings manual_samples(const std::string &page)
{
    Strings samples;
    std::string block;
    bool in_block = false;
    bool all_output = true;
    for (std::string line : testsupport::split_lines(page)) {
        if (line == ".nf") {
            in_block = true;
            block.clear();
            all_output = true;
        } else if (line == ".fi") {
            if (in_block && all_output && !block.empty()) samples.push_back(block);
            in_block = false;
        } else if (in_block) {
            const std::string end = "\\(haM$";
            all_output = all_output && line.size() >= end.size() && line.ends_with(end);
            for (const auto &[roff, shown] : {std::pair<std::string, std::string>{"\\(ha", "^"}, {"\\fIword\\fP", "Raspbian"}}) {
                for (auto at = line.find(roff); at != std::string::npos; at = line.find(roff, at)) {
                    line.replace(at, roff.size(), shown);
                }
            }
            block += line + "\n";
        }
    }
    return samples;
}

// The README's indented sample after the line intro, cut where it leaves lines out ("..."), each line
// as cat -A shows it.
Strings readme_samples(const std::string &readme, const std::string &intro)
{
    const Strings lines = testsupport::split_lines(readme);
    auto line = std::find(lines.begin(), lines.end(), intro);
    if (line == lines.end()) return {};
    Strings pieces{""};
    Strings block;
    for (++line; line != lines.end() && (line->empty() || line->starts_with("    ")); ++line) {
        block.push_back(line->empty() ? "" : line->substr(4));
    }
    while (!block.empty() && block.front().empty()) block.erase(block.begin());
    while (!block.empty() && block.back().empty()) block.pop_back();
    for (const auto &text : block) {
        if (text == "...") {
            pieces.push_back("");
        } else {
            pieces.back() += text + "^M$\n";
        }
    }
    return pieces;
}

// Every sample of the program's output in its manual page and in the README is what it prints, byte
// for byte: the spaces before the line ends included, which a reader cannot see.
TEST_P(Monitors, ManualPageAndReadmeShowTheOutputByteForByte)
{
    const RunResult r = run_monitor(stopped_run());
    ASSERT_EQ(r.status, 0);
    const std::string shown = as_cat_shows(r.out);

    const Strings manual = manual_samples(testsupport::read_file(std::string(SOURCE_DIR) + "/man/" + monitor().name + ".1"));
    EXPECT_GE(manual.size(), 3U) << "the start-up lines, a report and the stop text";
    for (const auto &sample : manual) {
        EXPECT_NE(shown.find(sample), std::string::npos) << "the manual page shows\n" << sample << "which it does not print:\n" << shown;
    }
    if (monitor().readme_sample.empty()) return;
    const Strings readme = readme_samples(testsupport::read_file(std::string(SOURCE_DIR) + "/README.md"), monitor().readme_sample);
    ASSERT_GE(readme.size(), 2U) << "no sample after \"" << monitor().readme_sample << "\" in README.md";
    for (const auto &sample : readme) {
        EXPECT_NE(shown.find(sample), std::string::npos) << "README.md shows\n" << sample << "which it does not print:\n" << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Monitors, ::testing::Values(&rtc_monitor, &adc_monitor));

}  // namespace
