// The bus as the kernel's clients share it: on a slow bus each transaction waits for the messages
// queued before its own, in the order the clients came, and a client that is stopped or killed in
// the middle of its message holds the others up no longer than that message takes.
#include "board_test_support.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace boardtest {
namespace {


// A program on the board that runs beside the test, so that the test can signal it.
class Beside {
public:
    explicit Beside(const std::vector<std::string> &argv)
    {
        std::vector<std::string> words = argv;
        std::vector<char *> args;
        for (auto &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Beside()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            kill(pid_, SIGCONT);
            wait();
        }
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;

    pid_t pid() const { return pid_; }
    int wait()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }
    bool still_running() const
    {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG | WUNTRACED) == 0 || WIFSTOPPED(status);
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class BoardBusTurns : public Board {
protected:
    int count_in_trace(const std::string &event) const
    {
        int n = 0;
        for (const auto &line : trace()) n += line == event ? 1 : 0;
        return n;
    }
    bool wait_for_trace(const std::string &event, int times) const
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;) {
            if (count_in_trace(event) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::vector<std::string> on_board(const std::vector<std::string> &options, const std::vector<std::string> &program) const
    {
        std::vector<std::string> all = {"--state", state, "--trace", trace_file};
        all.insert(all.end(), options.begin(), options.end());
        return testsupport::boardsim(all, program);
    }
};

const std::vector<std::string> read_converter = {"open", "/dev/i2c-1", "bind", "0x48", "write", "01", "read", "2"};

// A client stopped (SIGSTOP) or killed inside a second-long message of its own: another client's
// transfer goes through once that second is over, while the first is still stopped; continued, the
// stopped one finishes its message as if nothing had happened.
TEST_F(BoardBusTurns, ClientStoppedOrKilledInsideItsMessageHoldsTheOthersUpOnlyForThatMessage)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the test starts the target's programs itself, without the emulator";
    for (const int signal_number : {SIGSTOP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::filesystem::remove(trace_file);
        ASSERT_EQ(run({"--reset"}, {"true"}).status, 0);
        Beside slow(on_board({"--fault", "slow=1000"},
                             {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e"}));
        ASSERT_GT(slow.pid(), 0);
        ASSERT_TRUE(wait_for_trace("bind 0x68", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside its message now
        ASSERT_EQ(kill(slow.pid(), signal_number), 0);
        testsupport::RunOptions how;
        how.deadline = std::chrono::seconds(10);
        std::vector<std::string> reader{probe_path("board_probe")};
        reader.insert(reader.end(), read_converter.begin(), read_converter.end());
        const auto other = testsupport::run(on_board({}, reader), how);
        EXPECT_FALSE(other.timed_out);
        EXPECT_EQ(other.out, "open ok\nbind ok\nwrite 1\nread 2: 85 83\n") << other.err;
        if (signal_number == SIGSTOP) {
            EXPECT_TRUE(slow.still_running());
            kill(slow.pid(), SIGCONT);
            const int status = slow.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(count_in_trace("write 0x68 0e"), 1);
        }
    }
}

// A client that comes while another runs a long loop of slow messages waits for the message in
// progress (and at most one more queued before it came), not for the loop.
TEST_F(BoardBusTurns, LaterClientWaitsOnlyForTheMessagesQueuedBeforeItsOwn)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the test starts the target's programs itself, without the emulator";
    std::vector<std::string> loop{probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68"};
    for (int i = 0; i < 30; ++i) loop.insert(loop.end(), {"write", "0e"});
    Beside busy(on_board({"--fault", "slow=100"}, loop));
    ASSERT_TRUE(wait_for_trace("write 0x68 0e", 4));
    const int before = count_in_trace("write 0x68 0e");
    std::vector<std::string> reader{probe_path("board_probe")};
    reader.insert(reader.end(), read_converter.begin(), read_converter.end());
    // A trace of its own (the launcher empties the file it is given); the stamps of both are the one
    // board clock.
    const std::string other_trace = dir.file("other-trace");
    const auto other = testsupport::run(testsupport::boardsim({"--state", state, "--trace", other_trace, "--fault", "slow=100"}, reader));
    EXPECT_EQ(other.out, "open ok\nbind ok\nwrite 1\nread 2: 85 83\n") << other.err;
    busy.wait();
    double other_written = 0;
    for (const auto &line : testsupport::split_lines(testsupport::read_file(other_trace))) {
        if (line.find(" write 0x48 01") != std::string::npos) other_written = std::stod(line);
    }
    ASSERT_GT(other_written, 0);
    int loop_messages_first = 0;
    for (const auto &line : trace_lines()) {
        if (line.find(" write 0x68 0e") != std::string::npos && std::stod(line) < other_written) ++loop_messages_first;
    }
    EXPECT_LE(loop_messages_first, before + 2);
    EXPECT_EQ(count_in_trace("write 0x68 0e"), 30);
}

// Eight threads open the bus at the same moment and run 20,000 transfers each, half of them on the
// clock chip and half on the converter: each open is a client of its own, no answer comes from
// another client's chip, and nothing crashes, in real and in virtual time.
TEST_F(BoardBusTurns, ThreadsOpeningTheBusAtOnceAreEachTheirOwnClient)
{
    for (const bool virtual_time : {false, true}) {
        SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
        std::vector<std::string> options = {"--state", state, "--reset"};
        if (virtual_time) options.push_back("--virtual-time");
        const auto r = testsupport::run(testsupport::boardsim(options, {probe_path("clients_probe"), "8", "20000"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "answers 160000 wrong 0 failed 0\n") << r.err;
    }
}

}  // namespace
}  // namespace boardtest
