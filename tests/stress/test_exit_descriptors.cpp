// Descriptors and memory at exit, on every way out of both programs: stopped by SIGINT in a pause,
// inside a transfer, while halted on an unknown platform, with a close that fails, and ended with
// status 1 by a missing bus. Each run is under valgrind (--track-fds=yes) on the simulated board;
// at exit the three standard descriptors must still be open (the bus record starts at descriptor 0,
// which a careless shut-down would close), no descriptor that the program opened may be left (the
// bus, /etc/issue), valgrind must find no error, and the program must not have used the heap: no block
// but those that the C library allocates inside its message lookup, which perror() enters for the
// missing bus ("No such file or directory"; glibc 2.41 allocates there, 2.36 does not).
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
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

// The C library's message catalogue lookup, where strerror() and perror() may allocate on their own.
constexpr const char *message_lookup = "__dcigettext";

struct HeapBlocks {
    long total = 0;           // every block allocated by the process
    long message_lookup = 0;  // those allocated inside the C library's message lookup
};

// Allocated blocks from valgrind's allocation tree (--xtree-memory=full, callgrind's format). A
// function's own cost lines give what it allocated itself; the line after "calls=" gives what one of
// its callees allocated, that callee's own callees included. Events: curB curBk totB totBk totFdB totFdBk.
HeapBlocks heap_blocks(const std::string &tree)
{
    constexpr std::size_t total_blocks_event = 3;
    static const std::regex name_line(R"(^(c?fn)=\((\d+)\)(?: (.*))?$)");
    static const std::regex cost_line(R"(^\d+((?: \d+)+)$)");
    std::map<std::string, std::string> names;
    std::string callee;
    bool after_call = false;
    HeapBlocks blocks;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, name_line)) {
            if (m[3].matched) names[m[2]] = m[3];
            if (m[1] == "cfn") callee = names[m[2]];
        } else if (line.rfind("calls=", 0) == 0) {
            after_call = true;
            continue;
        } else if (std::regex_match(line, m, cost_line)) {
            std::istringstream costs(m[1]);
            std::vector<long> events{std::istream_iterator<long>(costs), std::istream_iterator<long>()};
            const long allocated = events.size() > total_blocks_event ? events[total_blocks_event] : 0;
            if (!after_call) blocks.total += allocated;
            if (after_call && callee == message_lookup) blocks.message_lookup += allocated;
        }
        after_call = false;
    }
    return blocks;
}

// Trees of the shape valgrind writes: main calls perror, which allocates in the message lookup; and
// main, which allocates a block of its own besides.
TEST(HeapBlocks, TellTheMessageLookupsBlocksFromTheProgramsOwn)
{
    const std::string through_perror =
        "events: curB  curBk  totB  totBk  totFdB  totFdBk \n"
        "fl=(1) ./rtc/main.cpp\nfn=(1) main\n47\ncfi=(2) ./stdio-common/perror.c\ncfn=(2) perror\ncalls=0 37\n"
        "47 0 0 22 2 22 2\n"
        "fl=(2)\nfn=(2)\n37\ncfi=(3) ./intl/dcigettext.c\ncfn=(3) __dcigettext\ncalls=0 621\n37 0 0 22 2 22 2\n"
        "fl=(3)\nfn=(3)\n621 0 0 22 2 22 2\n";
    const HeapBlocks only_lookup = heap_blocks(through_perror);
    EXPECT_EQ(only_lookup.total, 2);
    EXPECT_EQ(only_lookup.message_lookup, 2);

    const HeapBlocks with_own = heap_blocks(through_perror + "fl=(1)\nfn=(1)\n52 64 1 64 1 0 0\n");
    EXPECT_EQ(with_own.total, 3);
    EXPECT_EQ(with_own.message_lookup, 2);

    EXPECT_EQ(heap_blocks("events: curB  curBk  totB  totBk  totFdB  totFdBk \n").total, 0);
}

class ExitDescriptors : public ::testing::TestWithParam<ExitPath> {};

TEST_P(ExitDescriptors, OnlyTheStandardThreeAreOpenAndTheProgramAllocatedNothing)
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
        testsupport::boardsim(options, {valgrind, "--track-fds=yes", "--error-exitcode=99", "--xtree-memory=full",
                                        "--xtree-memory-file=" + board.file("heap.kcg"),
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
    std::ifstream tree_file(board.file("heap.kcg"));
    ASSERT_TRUE(tree_file) << "valgrind wrote no allocation tree\n" << text;
    const HeapBlocks blocks = heap_blocks(std::string(std::istreambuf_iterator<char>(tree_file), {}));
    EXPECT_EQ(blocks.total - blocks.message_lookup, 0) << "blocks the program allocated\n" << text;
    const std::regex heap_usage(R"(total heap usage: (\d+) allocs, \1 frees)");
    std::smatch usage;
    ASSERT_TRUE(std::regex_search(text, usage, heap_usage)) << "a block was not freed\n" << text;
    EXPECT_EQ(std::stol(usage[1]), blocks.total) << "the allocation tree misses blocks\n" << text;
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
