// The boardsim launcher: options and their checks, exit statuses, LD_PRELOAD, and the state file.
#include "board_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

struct BadOption {
    std::vector<std::string> options;
    std::string named;  // the option the message must name
};

class BoardLauncher : public Board {
protected:
    // A program that leaves a mark when it runs at all.
    std::vector<std::string> marker() const { return {"/bin/sh", "-c", "touch " + dir.file("ran")}; }
    bool ran() const { return std::filesystem::exists(dir.file("ran")); }
};

TEST_F(BoardLauncher, BadOptionOrValueIsNamedAndNothingRuns)
{
    const std::vector<BadOption> cases = {
        {{"--voltage", "abc"}, "--voltage"},
        {{"--voltage", "sine:1,0,0"}, "--voltage"},
        {{"--temperature", "warm"}, "--temperature"},
        {{"--temperature", "200"}, "--temperature"},
        {{"--temperature", "nan"}, "--temperature"},
        {{"--issue", "/nonexistent/issue"}, "--issue"},
        {{"--fault", "meltdown"}, "--fault"},
        {{"--fault", "absent=0x80"}, "--fault"},
        {{"--fault", "absent="}, "--fault"},
        {{"--fault", "slow="}, "--fault"},
        {{"--fault", "slow=fast"}, "--fault"},
        {{"--fault", "slow=-5"}, "--fault"},
        {{"--fault", "empty-reads"}, "--fault"},
        {{"--fault", "no-bus=1"}, "--fault"},
        {{"--fault", "nack"}, "--fault"},
        {{"--fault", "timeout=10@"}, "--fault"},
        {{"--fault", "nack=0x68@0"}, "--fault"},
        {{"--fault", "nack=0x68@5-5"}, "--fault"},
        {{"--fault", "nack=0x68@2s-1.5s"}, "--fault"},
        {{"--fault", "nack=0x68@1.5"}, "--fault"},
        {{"--fault", "nack=0x68@x-3"}, "--fault"},
        {{"--sigint-at", "-1"}, "--sigint-at"},
        {{"--sigint-at", "1.5s"}, "--sigint-at"},
        {{"--sigint-at-message", "0"}, "--sigint-at-message"},
        {{"--sigint-at-message", "x"}, "--sigint-at-message"},
        {{"--gpio", ""}, "--gpio"},
        {{"--bogus"}, "--bogus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        const auto r = run(c.options, marker());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("boardsim: " + c.named + ":"), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
}

TEST_F(BoardLauncher, OptionWithoutItsValueOrWithoutProgram)
{
    const auto missing = testsupport::run({testsupport::bin_path("boardsim"), "--state"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--state: missing value"), std::string::npos) << missing.err;
    const auto no_program = testsupport::run({testsupport::bin_path("boardsim"), "--state", state});
    EXPECT_EQ(no_program.status, 2);
    EXPECT_NE(no_program.err.find("no program given"), std::string::npos) << no_program.err;
}

TEST_F(BoardLauncher, HelpDocumentsEveryOption)
{
    const auto r = testsupport::run({testsupport::bin_path("boardsim"), "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--state", "--reset", "--issue", "--no-issue", "--voltage", "--temperature", "--gpio",
                               "--trace", "--virtual-time", "--fault", "--sigint-at ", "--sigint-at-message", "no-bus",
                               "bind-refused", "close-fails", "absent=ADDR", "nack=ADDR", "slow=MS", "timeout=MS", "@FROM[-UNTIL]", "--sigint-at-issue"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

TEST_F(BoardLauncher, ExitStatusIsTheProgramsOr127WhenItCannotRun)
{
    EXPECT_EQ(run({}, {"/bin/sh", "-c", "exit 7"}).status, 7);
    const auto missing = run({}, {"/nonexistent/program"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos);
    EXPECT_EQ(run({}, {"sh", "-c", "exit 3"}).status, 3);  // found on PATH
}

TEST_F(BoardLauncher, PreloadIsAppendedToAnExistingLdPreload)
{
    testsupport::RunOptions how;
    how.env = {"LD_PRELOAD=/lib/x86_64-linux-gnu/libc.so.6"};
    if (!std::filesystem::exists("/lib/x86_64-linux-gnu/libc.so.6")) how.env = {"LD_PRELOAD=libc.so.6"};
    // In the sanitizer build LD_PRELOAD already holds the sanitizer's runtime, which must stay first.
    const char *inherited = std::getenv("LD_PRELOAD");
    if (inherited != nullptr && inherited[0] != '\0') how.env = {std::string("LD_PRELOAD=") + inherited};
    const auto r = run({}, {"/bin/sh", "-c", "echo \"$LD_PRELOAD\""}, how);
    const std::string first = how.env[0].substr(std::string("LD_PRELOAD=").size());
    EXPECT_EQ(r.out.rfind(first + ":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("/lib/libboardsim_preload.so\n"), std::string::npos) << r.out;
}

TEST_F(BoardLauncher, FreshStateIsABoardAtPowerOnAndResetRestoresIt)
{
    ASSERT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "0877"}).status, 0);
    EXPECT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"}).out,
              "open ok\nbind ok\nwrite 1\nread 1: 77\n");
    EXPECT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"}, {"--reset"}).out,
              "open ok\nbind ok\nwrite 1\nread 1: 00\n");
}

TEST_F(BoardLauncher, StateFileOfAnotherKindIsRejectedUnlessReset)
{
    struct Corruption {
        const char *name;
        std::string contents;
        const char *message;
    };
    const std::vector<Corruption> cases = {
        {"not_a_state", "hello", "is not a board state file"},
        {"empty", "", "is not a board state file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(state, c.contents);
        const auto r = run({}, marker());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--state"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
    EXPECT_EQ(run({"--reset"}, marker()).status, 0);
    EXPECT_TRUE(ran());
}

TEST_F(BoardLauncher, StateFileOfAnotherLayoutVersionOrSizeIsRejected)
{
    ASSERT_EQ(run({}, {"true"}).status, 0);
    const std::string good = testsupport::read_file(state);
    ASSERT_GT(good.size(), 16u);

    std::string other_version = good;
    other_version[8] = static_cast<char>(other_version[8] + 1);  // layout version follows the 8-byte magic
    testsupport::write_file(state, other_version);
    const auto version = run({}, {"true"});
    EXPECT_EQ(version.status, 2);
    EXPECT_NE(version.err.find("layout version"), std::string::npos) << version.err;

    testsupport::write_file(state, good + std::string(8, '\0'));
    const auto size = run({}, {"true"});
    EXPECT_EQ(size.status, 2);
    EXPECT_NE(size.err.find("bytes"), std::string::npos) << size.err;
}

TEST_F(BoardLauncher, TraceIsEmptiedWhenTheLauncherStarts)
{
    testsupport::write_file(trace_file, "old line\n");
    ASSERT_EQ(probe({"open", "/dev/i2c-1"}).status, 0);
    EXPECT_EQ(trace(), Lines{"open /dev/i2c-1"});
}

}  // namespace
}  // namespace boardtest
