// Descriptors and memory at exit, on every way out of both programs: stopped by SIGINT in a pause,
// inside a transfer, while halted on an unknown platform, with a close that fails, and ended with
// status 1 by a missing bus. Each run is under valgrind (--track-fds=yes) on the simulated board;
// at exit the three standard descriptors must still be open (the bus record starts at descriptor 0,
// which a careless shut-down would close), no descriptor that the program opened may be left (the
// bus, /etc/issue), valgrind must find no error, and the heap must never have been used.
#include "process.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct ExitPath {
    const char *name;
    const char *program;
    std::vector<std::string> options;
    int status;
    bool halts;  // SIGINT comes from the test once the program has halted
};

// Names each path, in test names and failure messages.
std::ostream &operator<<(std::ostream &out, const ExitPath &path) { return out << path.name; }

const std::string &valgrind = testsupport::valgrind_path;

// valgrind's lines without their "==pid== " prefix.
std::vector<std::string> valgrind_lines(const std::string &err)
{
    static const std::regex prefix(R"(^==\d+== ?)");
    std::vector<std::string> lines;
    for (const auto &line : testsupport::split_lines(err)) {
        if (std::regex_search(line, prefix)) {
            lines.push_back(std::regex_replace(line, prefix, ""));
        }
    }
    return lines;
}

// Descriptors open at exit that the process opened itself (valgrind shows where), not ones it was
// started with ("<inherited from parent>", such as the test runner's own).
std::vector<std::string> descriptors_left_open(const std::vector<std::string> &lines)
{
    std::vector<std::string> left;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("Open ", 0) != 0) {
            continue;
        }
        const std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
        if (next.find("<inherited from parent>") == std::string::npos) {
            left.push_back(lines[i] + " " + next);
        }
    }
    return left;
}

class ExitDescriptors : public ::testing::TestWithParam<ExitPath> {};

TEST_P(ExitDescriptors, OnlyTheStandardThreeAreOpenAndTheHeapWasNeverUsed)
{
    if (const auto why = testsupport::valgrind_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ExitPath &path = GetParam();
    testsupport::TempDir board;
    std::vector<std::string> options = path.options;
    options.insert(options.end(), {"--state", board.file("state"), "--trace", board.file("trace")});
    testsupport::RunOptions how;
    if (path.halts) {
        how.sigint_on_output = "unrecognized!!!\r\n";
        how.sigint_delay = 200ms;  // well inside the halt, also under valgrind
    }
    const auto r = testsupport::run(
        testsupport::boardsim(options, {valgrind, "--track-fds=yes", "--error-exitcode=99",
                                        testsupport::bin_path(path.program)}),
        how);
    ASSERT_EQ(r.status, path.status) << r.err;
    const auto lines = valgrind_lines(r.err);
    const std::string text = [&] {
        std::string joined;
        for (const auto &l : lines) joined += l + "\n";
        return joined;
    }();
    EXPECT_NE(text.find("(3 std) at exit."), std::string::npos) << "a standard descriptor was closed:\n" << text;
    EXPECT_EQ(descriptors_left_open(lines), std::vector<std::string>{}) << text;
    EXPECT_NE(text.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors"), std::string::npos) << text;
    if (path.status == 0) {
        EXPECT_NE(r.out.find("Handler:Program stop"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExitDescriptors,
    ::testing::Values(
        ExitPath{"rtc_stopped_in_the_pause", "rtc_monitor", {"--virtual-time", "--sigint-at", "2.5"}, 0, false},
        ExitPath{"rtc_stopped_in_the_conversion_pause", "rtc_monitor", {"--virtual-time", "--sigint-at", "0.05"}, 0, false},
        ExitPath{"rtc_stopped_inside_a_start_up_transfer", "rtc_monitor", {"--virtual-time", "--sigint-at-message", "7"}, 0, false},
        ExitPath{"rtc_stopped_with_a_failing_close", "rtc_monitor", {"--virtual-time", "--fault", "close-fails", "--sigint-at", "1.5"}, 0, false},
        ExitPath{"rtc_stopped_while_halted", "rtc_monitor", {"--no-issue"}, 0, true},
        ExitPath{"rtc_without_a_bus", "rtc_monitor", {"--fault", "no-bus"}, 1, false},
        ExitPath{"adc_stopped_in_the_pause", "adc_monitor", {"--virtual-time", "--sigint-at", "1.5"}, 0, false},
        ExitPath{"adc_stopped_inside_the_configuration_write", "adc_monitor", {"--virtual-time", "--sigint-at-message", "1"}, 0, false},
        ExitPath{"adc_stopped_with_a_failing_close", "adc_monitor", {"--virtual-time", "--fault", "close-fails", "--sigint-at", "1.5"}, 0, false},
        ExitPath{"adc_stopped_while_halted", "adc_monitor", {"--no-issue"}, 0, true},
        ExitPath{"adc_without_a_bus", "adc_monitor", {"--fault", "no-bus"}, 1, false}));

}  // namespace
