// The program's own clocks in virtual time follow the board clock that its sleeps move on; without
// virtual time they are the host's.
#include "board_test_support.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <ctime>
#include <chrono>
#include <thread>
#include <filesystem>
#include <unordered_map>
#include <sstream>

namespace boardtest {
namespace {

constexpr long long ns_per_second = 1000000000;
constexpr long long board_epoch_seconds = 946684800;  // 2000-01-01 00:00:00 UTC

class BoardVirtualClock : public Board {
protected:
    // clock_probe's "NAME VALUE" lines.
    static std::unordered_map<std::string, long long> values(const std::string &out)
    {
        std::unordered_map<std::string, long long> found;
        std::istringstream lines(out);
        std::string name;
        long long value = 0;
        while (lines >> name >> value) found[name] = value;
        return found;
    }

    // Waits up to 10 s for path to exist.
    static bool appears(const std::string &path)
    {
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::filesystem::exists(path);
    }
};

// Every clock that counts elapsed time moves by exactly what the program slept. Run off the board, the
// host's kernel shows the same rule, by at least the sleep; the process's CPU clock stays the host's.
TEST_F(BoardVirtualClock, ClocksMoveByExactlyTheSleep)
{
    struct Clock {
        const char *name;
        bool follows_the_board;
        bool whole_sleep_on_host;  // coarse clocks and time() may lag the host's by their granularity
    };
    const std::vector<Clock> clocks = {
        {"monotonic", true, true},          {"monotonic_raw", true, true}, {"monotonic_coarse", true, false},
        {"boottime", true, true},           {"realtime", true, true},      {"realtime_coarse", true, false},
        {"tai", true, true},                {"gettimeofday", true, true},  {"time", true, false},
        {"timespec_get", true, true},       {"process_cputime", false, false},
    };
    const long long slept = 7 * ns_per_second + 250000000;
    const auto board = run({"--virtual-time"}, {probe_path("clock_probe"), "elapsed", std::to_string(slept)});
    ASSERT_EQ(board.status, 0) << board.err;
    const long long host_slept = 50000000;
    const auto host = testsupport::run({probe_path("clock_probe"), "elapsed", std::to_string(host_slept)});
    ASSERT_EQ(host.status, 0) << host.err;
    const auto on_board = values(board.out);
    const auto on_host = values(host.out);
    for (const Clock &c : clocks) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(on_board.count(c.name), 1u) << board.out;
        if (c.follows_the_board) {
            // time() counts whole seconds: 7.25 s from an epoch on a whole second is 7 s.
            EXPECT_EQ(on_board.at(c.name), std::string(c.name) == "time" ? 7 * ns_per_second : slept);
        } else {
            EXPECT_LT(on_board.at(c.name), ns_per_second);  // a virtual sleep costs no CPU time
        }
        if (c.whole_sleep_on_host) {
            EXPECT_GE(on_host.at(c.name), host_slept);
        }
    }
}

// A 1 Hz loop on absolute deadlines reads the clock chip one second further each time, on every clock
// that a deadline can be set on; the same loop on the host's clocks takes its seconds in real time.
TEST_F(BoardVirtualClock, AbsoluteDeadlinesOneSecondApartReadTheChipsSecondsOneByOne)
{
    for (const char *clock : {"monotonic", "realtime", "boottime"}) {
        SCOPED_TRACE(clock);
        std::filesystem::remove(state);  // a board at power-on: the chip at 00 seconds, the clock at 0
        const auto r = run({"--virtual-time"}, {probe_path("clock_probe"), "abs-loop", clock, "6"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "seconds 01\nseconds 02\nseconds 03\nseconds 04\nseconds 05\nseconds 06\n");
    }
}

// A forked child goes on from its parent's time, and the sleeps the parent made before the fork reach
// the shared clock once, whichever of the two shares first: the parent's transfer after the child's
// exit finds the clock where the parent's sleep left it.
TEST_F(BoardVirtualClock, ForkedChildStartsAtItsParentsTimeAndAddsNoneOfItsSleeps)
{
    for (const long long slept : {5000000LL, 500000000LL, 2500000000LL}) {
        SCOPED_TRACE(slept);
        std::filesystem::remove(state);
        const auto r = run({"--virtual-time"}, {probe_path("clock_probe"), "fork", std::to_string(slept)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "child " + std::to_string(slept) + "\nparent " + std::to_string(slept) + "\n");
    }
}

// The wall clock of a board at power-on is the DS3231's own power-on date, 2000-01-01; without virtual
// time it is the host's.
TEST_F(BoardVirtualClock, WallClockStartsAtTheBoardsEpochAndIsTheHostsInRealTime)
{
    const auto fresh = run({"--virtual-time"}, {probe_path("clock_probe"), "wall"});
    EXPECT_EQ(fresh.out, std::to_string(board_epoch_seconds) + "\n") << fresh.err;
    const auto real = run({}, {probe_path("clock_probe"), "wall"});
    const long long host_now = static_cast<long long>(std::time(nullptr));
    EXPECT_NEAR(std::stoll(real.out), host_now, 5) << real.err;
}


// Two programs that sleep side by side leave the board clock at the later of their clocks, never at
// the sum: each reads the clock chip's fifth second after its fifth sleep of a second, however the two
// interleave, and so does a program that comes after them.
TEST_F(BoardVirtualClock, ParallelSleepersLeaveTheBoardAtTheLatestOfTheirClocksNotTheSum)
{
    std::vector<testsupport::RunResult> sleepers(2);
    std::vector<std::thread> threads;
    const std::string go = dir.file("go");
    for (std::size_t i = 0; i < sleepers.size(); ++i) {
        threads.emplace_back([&, i] {
            sleepers[i] = run({"--virtual-time"}, {probe_path("clock_probe"), "sleep-read", "5",
                                                   dir.file("ready" + std::to_string(i)), go});
        });
    }
    // Both are on the board before either sleeps, as two programs started together are.
    for (std::size_t i = 0; i < sleepers.size(); ++i) {
        EXPECT_TRUE(appears(dir.file("ready" + std::to_string(i))));
    }
    testsupport::write_file(go, "");
    for (auto &thread : threads) thread.join();
    for (const auto &sleeper : sleepers) {
        ASSERT_EQ(sleeper.status, 0) << sleeper.err;
        EXPECT_EQ(sleeper.out.substr(sleeper.out.rfind("seconds")), "seconds 05\n") << sleeper.out;
    }
    const auto after = run({"--virtual-time"}, {probe_path("clock_probe"), "sleep-read", "1"});
    EXPECT_EQ(after.out, "seconds 06\n") << after.err;
}

// Sleeps longer than the clock can count saturate it: two sleep(UINT_MAX) (272 years, past the 262
// that the wall clock has after its epoch of 2000) never make a clock negative nor run it back, and the
// next program on the board starts where the first one stopped.
TEST_F(BoardVirtualClock, SleepsBeyondTheClocksRangeSaturateIt)
{
    const auto first = run({"--virtual-time"}, {probe_path("clock_probe"), "long-sleeps"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.out.substr(0, 7), "steady\n") << first.out;
    const long long realtime = std::stoll(first.out.substr(first.out.find("realtime ") + 9));
    // The last second there is, or the last that the program's time_t holds (2038 for a 32-bit one).
    const long long last_second = std::min<long long>(INT64_MAX / ns_per_second, std::numeric_limits<time_t>::max());
    EXPECT_EQ(realtime, last_second) << first.out;
    const auto next = run({"--virtual-time"}, {probe_path("clock_probe"), "wall"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_GE(std::stoll(next.out), realtime) << next.out;
}

}  // namespace
}  // namespace boardtest
