// Signals and the simulated kernel calls: on a slow bus each message takes its time, and a signal
// that arrives during a bus call (from outside, from --sigint-at, --sigint-at-message or
// --sigint-at-issue) is delivered only when the call returns, as the kernel delivers one after a
// transfer. A handler that closes the bus (as the programs' handler does) then finds the board between
// two calls, and the caller's signal mask is what it was before.
#include "board_test_support.h"

#include <chrono>
#include <csignal>
#include <ostream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

const std::vector<std::string> bound{"open", "/dev/i2c-1", "bind", "0x68"};

std::vector<std::string> on_bound_bus(std::vector<std::string> commands)
{
    commands.insert(commands.begin(), bound.begin(), bound.end());
    return commands;
}

TEST_F(Board, OnASlowBusEveryMessageTakesItsTimeInVirtualTime)
{
    const auto r = probe(on_bound_bus({"write", "0e", "read", "1", "rdwr", "w:68:0e", "r:68:1", "usleep", "50000", "write", "0e"}),
                         {"--fault", "slow=200"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(trace_lines(), (Lines{"0.000000 open /dev/i2c-1", "0.000000 bind 0x68", "0.200000 write 0x68 0e",
                                    "0.400000 read 0x68 1c", "0.600000 write 0x68 0e", "0.800000 +read 0x68 1c",
                                    "1.050000 write 0x68 0e"}));
}

TEST_F(Board, OnASlowBusEveryMessageTakesItsTimeInRealTime)
{
    const auto start = std::chrono::steady_clock::now();
    const auto r = run({"--fault", "slow=150"}, {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e",
                                                 "read", "1"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 1c\n");
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

TEST_F(Board, ASignalFromOutsideDuringASlowMessageWaitsUntilTheCallReturns)
{
    testsupport::RunOptions how;
    how.sigint_on_output = "bind ok\n";
    how.sigint_delay = std::chrono::milliseconds(100);
    const auto r = run({"--fault", "slow=600"},
                       {probe_path("board_probe"), "handler-close", "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "write", "0e"},
                       how);
    ASSERT_TRUE(r.sigint_sent);
    // The first write was on the bus when the signal came: it completes, then the handler closes the bus.
    EXPECT_EQ(r.out, "open ok\nbind ok\nhandler close ok\nwrite 1\nwrite EBADF\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "close"}));
}

TEST_F(Board, ASigintAtMomentInsideASlowMessageIsRaisedThereAndDeliveredAfterIt)
{
    const auto r = probe(on_bound_bus({"write", "0e", "write", "0e", "write", "0e"}),
                         {"--fault", "slow=200", "--sigint-at", "0.3"});
    // The default action ends the program as the second call returns, after its message.
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\n");
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(trace_lines(), (Lines{"0.000000 open /dev/i2c-1", "0.000000 bind 0x68", "0.200000 write 0x68 0e",
                                    "0.300000 sigint", "0.400000 write 0x68 0e"}));
}

struct HeldCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> commands;  // after the handler, open and bind
    std::string output;                 // after "open ok\nbind ok\n"
    Lines events;                       // after open and bind
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const HeldCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardHeldSignal : public Board, public ::testing::WithParamInterface<HeldCase> {};

// The call completes in full, its result is not EINTR, and the handler's close comes after it.
TEST_P(BoardHeldSignal, IsDeliveredWhenTheCallReturnsAndTheHandlerMayCloseTheBus)
{
    const HeldCase &c = GetParam();
    std::vector<std::string> commands{"handler-close"};
    const auto rest = on_bound_bus(c.commands);
    commands.insert(commands.end(), rest.begin(), rest.end());
    const auto r = probe(commands, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output);
    const auto events = trace();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Lines(events.begin() + 2, events.end()), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BoardHeldSignal,
    ::testing::Values(
        HeldCase{"write", {"--sigint-at-message", "1"}, {"write", "0e", "write", "0e"},
                 "handler close ok\nwrite 1\nwrite EBADF\n", {"write 0x68 0e", "sigint", "close"}},
        HeldCase{"read", {"--sigint-at-message", "1"}, {"read", "2", "read", "1"},
                 "handler close ok\nread 2: 00 00\nread EBADF\n", {"read 0x68 00 00", "sigint", "close"}},
        HeldCase{"smbus", {"--sigint-at-message", "2"}, {"word-read", "0x0e", "write", "0e"},
                 "handler close ok\nword-read 881c\nwrite EBADF\n", {"write 0x68 0e", "+read 0x68 1c 88", "sigint", "close"}},
        HeldCase{"combined_transaction", {"--sigint-at-message", "1"}, {"rdwr", "w:68:0f", "r:68:1", "write", "0e"},
                 "handler close ok\nrdwr 2\nrdwr-read 1: 88\nwrite EBADF\n", {"write 0x68 0f", "+read 0x68 88", "sigint", "close"}},
        HeldCase{"moment_in_a_slow_read", {"--fault", "slow=100", "--sigint-at", "0.05"}, {"read", "1", "read", "1"},
                 "handler close ok\nread 1: 00\nread EBADF\n", {"sigint", "read 0x68 00", "close"}},
        HeldCase{"moment_in_a_sleep_is_not_held", {"--sigint-at", "1"}, {"sleep", "5", "write", "0e"},
                 "handler close ok\nsleep left 4\nwrite EBADF\n", {"sigint", "close"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A timer's handler runs whole bus sessions of its own while the program reads a register: it never
// lands inside a transfer (which holds the board's lock: it would wait for itself), and neither side
// sees the other's traffic.
TEST_F(Board, AHandlerThatUsesTheBusNeverLandsInsideABusCall)
{
    const auto r = run({}, {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "storm", "3000"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "open ok\nbind ok\nstorm wrong 0 handler-failures 0 sessions some\n");
    // Each session is five events in a row: open, bind, write, read, close.
    const auto events = trace();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != "open /dev/i2c-1" || i == 0) continue;
        ASSERT_LT(i + 4, events.size());
        EXPECT_EQ(Lines(events.begin() + static_cast<long>(i) + 1, events.begin() + static_cast<long>(i) + 5),
                  (Lines{"bind 0x48", "write 0x48 01", "read 0x48 85 83", "close"}));
    }
}

TEST_F(Board, BusCallsLeaveTheCallersSignalMaskAsTheyFoundIt)
{
    // SIGUSR1 (10) and SIGINT (2) blocked by the program: the board's SIGINT stays pending, nothing else changes.
    const auto r = probe({"block-usr1", "block-sigint", "handler", "mask", "open", "/dev/i2c-1", "bind", "0x68", "write", "0e",
                          "read", "1", "rdwr", "w:68:0e", "r:68:1", "funcs", "mask", "close", "mask"},
                         {"--sigint-at-message", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = testsupport::split_lines(r.out);
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0], "mask 2 10 pending");
    EXPECT_EQ(lines[8], "mask 2 10 pending 2");
    EXPECT_EQ(lines[10], "mask 2 10 pending 2");
}

struct IssueSignalCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> commands;
    std::string output;
    int signal;
    Lines events = {"sigint"};
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const IssueSignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardSigintAtIssue : public Board, public ::testing::WithParamInterface<IssueSignalCase> {};

TEST_P(BoardSigintAtIssue, IsRaisedOnceInsideTheFirstReadAndDeliveredWhenItReturns)
{
    const IssueSignalCase &c = GetParam();
    std::vector<std::string> options{"--sigint-at-issue"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto r = probe(c.commands, options);
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(trace(), c.events);
}

const std::string issue_text = "get Raspbian GNU/Linux 12 \\n \\l\\n\\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardSigintAtIssue,
    ::testing::Values(
        IssueSignalCase{"handled", {}, {"handler", "get", "/etc/issue", "get", "/etc/issue"},
                        "handler SIGINT\n" + issue_text + issue_text, 0},
        IssueSignalCase{"default_action_ends_the_program_as_the_read_returns", {}, {"get", "/etc/issue", "get", "/etc/issue"}, "",
                        SIGINT},
        IssueSignalCase{"blocked_stays_pending", {}, {"handler", "block-sigint", "get", "/etc/issue", "mask"},
                        issue_text + "mask 2 pending 2\n", 0},
        IssueSignalCase{"the_bus_is_no_issue_file", {}, {"handler", "open", "/dev/i2c-1", "bind", "0x68", "read", "1", "get", "/etc/issue"},
                        "open ok\nbind ok\nread 1: 00\nhandler SIGINT\n" + issue_text, 0,
                        {"open /dev/i2c-1", "bind 0x68", "read 0x68 00", "sigint"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(Board, SigintAtIssueAlsoReachesAFileGivenWithIssue)
{
    testsupport::write_file(dir.file("issue"), "Debian GNU/Linux\n");
    const auto r = probe({"handler", "get", "/etc/issue"}, {"--sigint-at-issue", "--issue", dir.file("issue")});
    EXPECT_EQ(r.out, "handler SIGINT\nget Debian GNU/Linux\\n\n");
}

TEST_F(Board, RtcMonitorStoppedInsideItsPlatformCheckEndsWithTheStopText)
{
    const auto r = run({"--virtual-time", "--sigint-at-issue"}, {"rtc_monitor"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trace().at(0), "sigint");
    const std::string stop = "\r\nHandler:Program stop\r\n";
    ASSERT_GE(r.out.size(), stop.size());
    EXPECT_EQ(r.out.substr(r.out.size() - stop.size()), stop);
}

}  // namespace
}  // namespace boardtest
