// The board's lock is one the kernel releases: a client killed while it holds it leaves the bus free
// for the next at once, a lock word that nothing will ever release (a stale or foreign file) costs a
// client no more than the adapter's timeout, and a client waiting for the lock ends by the default
// action of SIGTERM or SIGINT.
#include "board_test_support.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace boardtest {
namespace {

using namespace std::chrono_literals;

const std::string stale_message = "held past the adapter's timeout";

class BoardLock : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string state = dir.file("state");

    // A client that reads the clock chip's control register, as i2cget -y 1 0x68 0x0e does (the
    // probe is a program of the target, which an emulated build can put on the board too).
    testsupport::RunResult run_client(const std::vector<std::string> &before = {}) const
    {
        std::vector<std::string> command = before;
        const auto board = testsupport::boardsim(
            {"--state", state}, {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "1"});
        command.insert(command.end(), board.begin(), board.end());
        testsupport::RunOptions how;
        how.deadline = 10s;  // the old lock made such a client wait until SIGKILL
        return testsupport::run(command, how);
    }

    testsupport::RunResult holder(const std::vector<std::string> &arguments, std::chrono::milliseconds deadline = 30s) const
    {
        std::vector<std::string> command{probe_path("lock_holder")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        testsupport::RunOptions how;
        how.deadline = deadline;
        return testsupport::run(command, how);
    }

    static bool appears(const std::string &path)
    {
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return std::filesystem::exists(path);
    }

    void SetUp() override
    {
        ASSERT_EQ(testsupport::run(testsupport::boardsim({"--state", state, "--reset"}, {"true"})).status, 0);
    }
};

// The kernel marks the lock of a holder that dies, however it dies, and the next client takes it. A
// process that only attaches keeps that board alive meanwhile, as a running program on the board does.
TEST_F(BoardLock, HolderKilledWhileHoldingItLeavesTheBusToTheNextClient)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "qemu-user keeps the robust lists of its guests from the kernel (no set_robust_list): no "
                        "kernel marks a dead holder's lock there, and the next client gets the adapter's timeout";
    }
    const std::string ready = dir.file("ready");
    testsupport::RunResult kept;
    std::thread keeping([&] { kept = holder({"keep", state, ready}, 3s); });
    ASSERT_TRUE(appears(ready));
    const auto died = holder({"die", state});
    const auto next = run_client();
    keeping.join();
    ASSERT_EQ(died.signal, SIGKILL) << died.err;
    EXPECT_TRUE(kept.timed_out) << kept.err;
    EXPECT_FALSE(next.timed_out);
    EXPECT_EQ(next.out, "open ok\nbind ok\nwrite 1\nread 1: 1c\n") << next.err;
    EXPECT_EQ(next.err, "");
}

// A word naming a live thread that holds nothing (here the test's own process) is what a killed
// holder whose id was reused left behind for the old lock: the client now gives up after the
// adapter's timeout, with the bus's own error and one message, instead of waiting for ever.
TEST_F(BoardLock, StaleWordOfALiveUnrelatedProcessCostsOnlyTheAdaptersTimeout)
{
    const std::string ready = dir.file("ready");
    testsupport::RunResult kept;
    std::thread keeping([&] { kept = holder({"stale", state, std::to_string(getpid()), ready}, 4s); });
    ASSERT_TRUE(appears(ready));
    const auto client = run_client();
    keeping.join();
    EXPECT_TRUE(kept.timed_out) << kept.err;
    EXPECT_FALSE(client.timed_out) << "still waiting at the deadline";
    EXPECT_EQ(client.out, "open ok\nbind ok\nwrite ETIMEDOUT\nread ETIMEDOUT\n") << client.err;
    EXPECT_EQ(testsupport::count(client.err, stale_message), 1) << client.err;
}

struct EndingSignal {
    const char *name;
    const char *timeout_signal;  // as timeout(1) names it
};

std::ostream &operator<<(std::ostream &out, const EndingSignal &c) { return out << c.name; }

class WaitingClient : public BoardLock, public ::testing::WithParamInterface<EndingSignal> {};

// While another client holds the lock, a waiting one ends by the signal's default action, inside its
// wait: the wait never reaches the adapter's timeout, whose message would show it did.
TEST_P(WaitingClient, EndsByTheDefaultActionOfTheSignal)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "timeout(1), a host program, cannot start the emulated target's boardsim";
    }
    const std::string ready = dir.file("ready");
    testsupport::RunResult held;
    std::thread holding([&] { held = holder({"hold", state, ready}, 2s); });
    ASSERT_TRUE(appears(ready));
    const auto client = run_client({"/usr/bin/timeout", "-s", GetParam().timeout_signal, "0.3"});
    holding.join();
    EXPECT_TRUE(held.timed_out);
    EXPECT_FALSE(client.timed_out);
    EXPECT_EQ(client.status, 124) << client.err;  // timeout(1): the command was ended by the signal
    EXPECT_EQ(client.out, "open ok\nbind ok\n");  // ended inside the write, which never got the lock
    EXPECT_EQ(testsupport::count(client.err, stale_message), 0) << client.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, WaitingClient,
                         ::testing::Values(EndingSignal{"sigterm", "TERM"}, EndingSignal{"sigint", "INT"}),
                         [](const ::testing::TestParamInfo<EndingSignal> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace boardtest
