// Virtual time and the board's own SIGINT: sleeps return at once and move the board clock on, so
// runs are fast and deterministic; --sigint-at and --sigint-at-message stop a program at an exact
// moment or message.
#include "board_test_support.h"

#include <ostream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

struct SleepCase {
    const char *name;
    std::vector<std::string> sleep;
    std::string stamp;  // of the open after the sleep, on a fresh board
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SleepCase &c, std::ostream *os)
{
    *os << c.name;
}


class BoardSleep : public Board, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(BoardSleep, MovesTheVirtualClockByExactlyItsDuration)
{
    const SleepCase &c = GetParam();
    std::vector<std::string> commands{"open", "/dev/i2c-1"};
    commands.insert(commands.end(), c.sleep.begin(), c.sleep.end());
    commands.insert(commands.end(), {"open", "//dev/i2c-1"});
    const auto r = probe(commands);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(trace_lines(), (Lines{"0.000000 open /dev/i2c-1", c.stamp + " open //dev/i2c-1"}));
}

INSTANTIATE_TEST_SUITE_P(Sleeps, BoardSleep,
                         ::testing::Values(SleepCase{"usleep", {"usleep", "1500"}, "0.001500"},
                                           SleepCase{"nanosleep", {"nanosleep", "2000000001"}, "2.000000"},
                                           SleepCase{"clock_nanosleep", {"clock-nanosleep", "3000250000"}, "3.000250"},
                                           SleepCase{"sleep", {"sleep", "3600"}, "3600.000000"},
                                           SleepCase{"several", {"usleep", "1000", "sleep", "1", "usleep", "1000"},
                                                     "1.002000"}));

TEST_F(Board, AbsoluteSleepOnTheHostClockMovesTheBoardClockAtLeastToItsEnd)
{
    const auto r = probe({"clock-nanosleep-abs", "5000000000", "open", "/dev/i2c-1"});
    ASSERT_EQ(r.out, "slept\nopen ok\n");
    // The host clock moves on a little between the program's reading and the board's.
    const double stamp = std::stod(trace_lines().at(0));
    EXPECT_GT(stamp, 4.9);
    EXPECT_LE(stamp, 5.0);
}

TEST_F(Board, AnHourOfTheClockChipPassesInVirtualTime)
{
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "sleep", "3599", "usleep", "999999",
                          "write", "00", "read", "3"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nsleep left 0\nslept\nwrite 1\nread 3: 59 59 00\n");
    EXPECT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "usleep", "1", "write", "00", "read", "3"}).out,
              "open ok\nbind ok\nslept\nwrite 1\nread 3: 00 00 01\n");
}

TEST_F(Board, TwoVirtualRunsOnFreshBoardsGiveIdenticalTraces)
{
    const auto first = run({"--virtual-time", "--reset", "--sigint-at", "4.5"}, {"rtc_monitor"});
    const auto trace_first = trace_lines();
    const auto second = run({"--virtual-time", "--reset", "--sigint-at", "4.5"}, {"rtc_monitor"});
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(trace_lines(), trace_first);
    EXPECT_GT(trace_first.size(), 20u);
}

TEST_F(Board, SigintAtEndsASleepExactlyAtItsMoment)
{
    const auto r = probe({"handler", "nanosleep", "10000000000", "open", "/dev/i2c-1"}, {"--sigint-at", "2.5"});
    EXPECT_EQ(r.out, "handler SIGINT\nsleep EINTR\nleft 7500000000\nopen ok\n");
    EXPECT_EQ(trace_lines(), (Lines{"2.500000 sigint", "2.500000 open /dev/i2c-1"}));
}

TEST_F(Board, SigintAtIsRaisedOnceAndCountsFromTheProgramsStart)
{
    // A first run moves the shared clock to 5 s; the second counts its 1 s from there.
    ASSERT_EQ(probe({"sleep", "5"}).status, 0);
    const auto r = probe({"handler", "usleep", "600000", "usleep", "600000", "usleep", "600000"}, {"--sigint-at", "1"});
    EXPECT_EQ(r.out, "slept\nhandler SIGINT\nsleep EINTR\nslept\n");
    EXPECT_EQ(trace_lines(), (Lines{"6.000000 sigint"}));
}

TEST_F(Board, SigintAtWithDefaultActionEndsTheProgramInsideTheSleep)
{
    const auto r = probe({"sleep", "100", "open", "/dev/i2c-1"}, {"--sigint-at", "0.25"});
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(trace_lines(), (Lines{"0.250000 sigint"}));
}

TEST_F(Board, BlockedSigintStaysPendingAndTheSleepRunsToItsEnd)
{
    const auto r = probe({"handler", "block-sigint", "usleep", "2000000", "open", "/dev/i2c-1"}, {"--sigint-at", "1"});
    EXPECT_EQ(r.out, "slept\nopen ok\n");
    EXPECT_EQ(trace_lines(), (Lines{"1.000000 sigint", "2.000000 open /dev/i2c-1"}));
}

TEST_F(Board, BusTransferAfterTheMomentRaisesIt)
{
    // Real time: the moment 0 has passed by the first transfer.
    const auto r = run({"--sigint-at", "0"}, {probe_path("board_probe"), "handler", "open", "/dev/i2c-1", "bind", "0x68",
                                              "write", "00", "write", "00"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nhandler SIGINT\nwrite 1\nwrite 1\n");
    const auto events = trace();
    EXPECT_EQ(events, (Lines{"open /dev/i2c-1", "bind 0x68", "sigint", "write 0x68 00", "write 0x68 00"}));
}

TEST_F(Board, SigintAtMessageIsRaisedAfterThatMessageIsTraced)
{
    for (int n : {1, 2, 4}) {
        SCOPED_TRACE(n);
        const auto r = probe({"handler", "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "1", "rdwr", "w:68:0e",
                              "r:68:1", "write", "00"},
                             {"--sigint-at-message", std::to_string(n)});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto events = trace();
        // open and bind come first; message n is event n + 1 (0-based); a combined transaction is one call.
        const size_t after_call = n == 3 || n == 4 ? 6 : static_cast<size_t>(n) + 2;
        ASSERT_GT(events.size(), after_call);
        EXPECT_EQ(events[after_call], "sigint");
        EXPECT_EQ(std::count(events.begin(), events.end(), "sigint"), 1);
    }
}

TEST_F(Board, RtcMonitorStopsCleanlyOnTheBoardsSigint)
{
    const auto r = run({"--virtual-time", "--sigint-at-message", "5"}, {"rtc_monitor"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Handler:Program stop"), std::string::npos) << r.out;
    const auto events = trace();
    ASSERT_GT(events.size(), 7u);
    EXPECT_EQ(events[7], "sigint");  // open, bind, then messages 1-5 (the fifth is event 6)
    EXPECT_EQ(events.back(), "close");
}

}  // namespace
}  // namespace boardtest
