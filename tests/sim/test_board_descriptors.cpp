// A descriptor of the bus (or of the GPIO tree's files) is what it refers to, as for the kernel's own
// devices: copies made by a shell redirection, exec, fork, posix_spawn file actions and threads are
// the same open file, share its client, and need nothing from the board.
#include "board_test_support.h"

#include <filesystem>
#include <ostream>

namespace boardtest {
namespace {

struct ShellCase {
    const char *name;
    std::string script;  // PROBE: the board probe
    std::string output;
};

std::ostream &operator<<(std::ostream &out, const ShellCase &c) { return out << c.name; }

class SharedOpenFile : public Board, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(SharedOpenFile, IsTheBusInEveryCopy)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "the host's shell cannot load the emulated target's preload library";
    }
    const ShellCase &c = GetParam();
    std::string script = c.script;
    for (std::size_t at = script.find("PROBE"); at != std::string::npos; at = script.find("PROBE")) {
        script.replace(at, 5, shell_quoted(probe_path("board_probe")));
    }
    // bash, whose redirections open and then move the descriptor with dup2 and fcntl.
    if (!have_program("bash")) {
        GTEST_SKIP() << "no bash";
    }
    const auto r = run({"--virtual-time"}, {"bash", "-c", script});
    EXPECT_EQ(r.out, c.output) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedOpenFile,
    ::testing::Values(
        ShellCase{"redirection_for_one_program", "PROBE use 3 bind 0x68 write 0e read 1 3<>/dev/i2c-1",
                  "bind ok\nwrite 1\nread 1: 1c\n"},
        ShellCase{"redirection_of_the_shell_itself", "exec 3<>/dev/i2c-1; PROBE use 3 bind 0x68 write 0e; PROBE use 3 read 1",
                  "bind ok\nwrite 1\nread 1: 1c\n"},
        // As in i2c-dev the client belongs to the open file: a later program's bind rebinds it.
        ShellCase{"a_childs_bind_rebinds_the_shared_file",
                  "exec 3<>/dev/i2c-1; PROBE use 3 bind 0x68; PROBE use 3 bind 0x48; PROBE use 3 write 01 read 2",
                  "bind ok\nbind ok\nwrite 1\nread 2: 85 83\n"},
        ShellCase{"read_only_redirection", "PROBE use 3 bind 0x68 write 0e read 1 3</dev/i2c-1", "bind ok\nwrite EBADF\nread 1: 00\n"},
        ShellCase{"forked_child_binds", "PROBE open /dev/i2c-1 bind 0x68 fork-bind 0x48 write 01 read 2",
                  "open ok\nbind ok\nchild bind ok\nwrite 1\nread 2: 85 83\n"},
        ShellCase{"spawned_with_a_dup2_action", "PROBE open /dev/i2c-1 bind 0x68 spawn-use 7 write 0e read 1",
                  "open ok\nbind ok\nwrite 1\nread 1: 1c\n"},
        // A child's close is its own, also for a child that shares the parent's memory: the parent keeps
        // its bus.
        ShellCase{"spawned_child_closes_its_copy", "PROBE open /dev/i2c-1 bind 0x68 spawn-close write 0e read 1",
                  "open ok\nbind ok\nwrite 1\nread 1: 1c\n"},
        ShellCase{"vfork_child_closes_its_copy", "PROBE open /dev/i2c-1 bind 0x68 vfork-close write 0e read 1",
                  "open ok\nbind ok\nwrite 1\nread 1: 1c\n"}),
    [](const ::testing::TestParamInfo<ShellCase> &param) { return std::string(param.param.name); });

// The GPIO tree's files, written by a shell through its own redirections (a dup2 onto its output).
// The shell is dash, whose echo writes with write(2); bash's goes through stdio inside the C library,
// which no preload sees.
TEST_F(Board, ShellRedirectionsReachTheGpioTree)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "the host's shell cannot load the emulated target's preload library";
    }
    if (!have_program("dash")) {
        GTEST_SKIP() << "no dash";
    }
    const std::string tree = dir.file("gpio");
    const auto r = run({"--gpio", tree},
                       {"dash", "-c",
                        "echo 529 > /sys/class/gpio/export && echo out > /sys/class/gpio/gpio529/direction && "
                        "echo 1 > /sys/class/gpio/gpio529/value && cat /sys/class/gpio/gpio529/value; "
                        "echo 529 > /sys/class/gpio/export || echo again refused; "
                        "echo abc > /sys/class/gpio/gpio529/value || echo abc refused"});
    EXPECT_EQ(r.out, "1\nagain refused\nabc refused\n") << r.err;
    EXPECT_TRUE(std::filesystem::exists(tree + "/gpio529/direction"));
}

// bash's builtin echo prints through stdio inside the C library, past the board's write(): the text it
// leaves in a control file is taken when the tree is next used, and when the shell ends. (Refusals
// cannot reach such a writer; what it sets up is the same.)
TEST_F(Board, TextPrintedPastWriteIntoTheGpioControlsReachesTheTree)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "the host's shell cannot load the emulated target's preload library";
    }
    if (!have_program("bash")) {
        GTEST_SKIP() << "no bash";
    }
    const std::string tree = dir.file("gpio");
    const auto r = run({"--gpio", tree},
                       {"bash", "-c",
                        "echo 529 > /sys/class/gpio/export; cat /sys/class/gpio/gpio529/direction; "
                        "echo 530 > /sys/class/gpio/export; echo 529 > /sys/class/gpio/unexport; "
                        "echo 539 > /sys/class/gpio/export"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in\n") << r.err;
    EXPECT_FALSE(std::filesystem::exists(tree + "/gpio529"));
    EXPECT_TRUE(std::filesystem::exists(tree + "/gpio530/value"));
    EXPECT_TRUE(std::filesystem::exists(tree + "/gpio539/value"));  // the last, taken when bash ended
    EXPECT_EQ(std::filesystem::file_size(tree + "/export"), 0U);
}

}  // namespace
}  // namespace boardtest
