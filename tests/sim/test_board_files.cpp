// The board's files beside the bus: /etc/issue as the launcher chose it, and /sys/class/gpio as a
// simulated sysfs tree that refuses what the kernel refuses.
#include "board_test_support.h"

#include <filesystem>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

TEST_F(Board, IssueIsTheRaspbianTextByDefault)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's cat cannot load the emulated target's preload";
    const auto r = run({}, {"cat", "/etc/issue"});
    // The text holds a literal backslash n and backslash l, which are escapes for getty; the only
    // line feeds are the two at its end.
    EXPECT_EQ(r.out, "Raspbian GNU/Linux 12 \\n \\l\n\n");
}

TEST_F(Board, IssueComesFromTheChosenFileOrIsMissing)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's cat cannot load the emulated target's preload";
    testsupport::write_file(dir.file("issue"), "Debian GNU/Linux 12 \\n \\l\n");
    EXPECT_EQ(run({"--issue", dir.file("issue")}, {"cat", "/etc/issue"}).out, "Debian GNU/Linux 12 \\n \\l\n");
    const auto missing = run({"--no-issue"}, {"cat", "/etc/issue"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// /etc/issue is read-only to a program on the board: the file served for it is never written.
TEST_F(Board, IssueCannotBeWrittenThroughTheBoard)
{
    testsupport::write_file(dir.file("issue"), "Debian GNU/Linux 12 \\n \\l\n");
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--issue", dir.file("issue")},
                                                     std::vector<std::string>{}}) {
        const auto r = probe({"put", "/etc/issue", "x", "fput", "/etc/issue", "x", "get", "/etc/issue"}, options);
        // What get reads differs between the chosen file and the default text, so the comparison
        // stops before it and covers just the two refusals.
        EXPECT_EQ(r.out.substr(0, r.out.find("get ")), "put EACCES\nfput EACCES\n");
    }
    // The errno alone would not show that the file kept its content: an open that truncates could
    // have emptied it first.
    EXPECT_EQ(testsupport::read_file(dir.file("issue")), "Debian GNU/Linux 12 \\n \\l\n");
}

TEST_F(Board, RtcMonitorSeesTheIssueTheBoardServes)
{
    testsupport::RunOptions how;
    how.sigint_on_output = "DEV I2C Device";
    const auto raspbian = run({"--virtual-time", "--sigint-at", "0.5"}, {"rtc_monitor"});
    // The monitor names just the first word of the text: Raspbian GNU/Linux 12 gives Raspbian, and
    // Ubuntu 22.04 LTS gives Ubuntu.
    EXPECT_NE(raspbian.out.find("Current environment: Raspbian\r\n"), std::string::npos) << raspbian.out;
    testsupport::write_file(dir.file("issue"), "Ubuntu 22.04 LTS \\n \\l\n");
    const auto other = run({"--virtual-time", "--sigint-at", "0.5", "--issue", dir.file("issue")}, {"rtc_monitor"});
    EXPECT_NE(other.out.find("Current environment: Ubuntu\r\n"), std::string::npos) << other.out;
}

// Each gpio() call starts a new probe on the same tree, so an exported line and its level last
// from one call to the next within a test.
class BoardGpio : public Board {
protected:
    std::string tree = dir.file("gpio");
    testsupport::RunResult gpio(const std::vector<std::string> &commands) const { return probe(commands, {"--gpio", tree}); }
};

TEST_F(BoardGpio, ExportCreatesTheLineAndUnexportRemovesIt)
{
    const auto r = gpio({"put", "/sys/class/gpio/export", "529", "get", "/sys/class/gpio/gpio529/direction", "get",
                         "/sys/class/gpio/gpio529/value", "put", "/sys/class/gpio/unexport", "529\n", "get",
                         "/sys/class/gpio/gpio529/value"});
    EXPECT_EQ(r.out, "put 3\nget in\\n\nget 0\\n\nput 4\nget ENOENT\n");
    EXPECT_FALSE(std::filesystem::exists(tree + "/gpio529"));
    EXPECT_EQ(trace(), Lines{});  // GPIO is not on the bus
}

// The chip's directory tells a program where its lines start, as on a Pi with a 6.6 or later kernel;
// its files are read-only to everyone, root included, as sysfs opens no writer of them.
TEST_F(BoardGpio, TheChipDirectoryNamesTheBaseOfTheLinesAndTakesNoWrites)
{
    const std::string chip = "/sys/class/gpio/gpiochip512/";
    const auto r = gpio({"get", chip + "base", "get", chip + "ngpio", "get", chip + "label", "put", chip + "base", "0",
                         "fput", chip + "label", "x", "get", chip + "base"});
    EXPECT_EQ(r.out, "get 512\\n\nget 54\\n\nget pinctrl-bcm2835\\n\nput EACCES\nfput EACCES\nget 512\\n\n");
}

TEST_F(BoardGpio, KernelRefusalsOfControlFiles)
{
    const auto r = gpio({"put", "/sys/class/gpio/export", "517", "put", "/sys/class/gpio/export", "517", "put",
                         "/sys/class/gpio/unexport", "518", "put", "/sys/class/gpio/export", "five", "put",
                         "/sys/class/gpio/export", "-1"});
    EXPECT_EQ(r.out, "put 3\nput EBUSY\nput EINVAL\nput EINVAL\nput EINVAL\n");
}

// sysfs copies a write's text in before it looks at it: a bad buffer gives EFAULT and exports nothing,
// and a write that succeeds leaves errno alone.
TEST_F(BoardGpio, ControlFilesCopyTheTextInAndKeepErrno)
{
    const auto r = gpio({"put-at", "/sys/class/gpio/export", "8", "2", "put-at", "/sys/class/gpio/export", "0", "3",
                         "put-keeps-errno", "/sys/class/gpio/export", "524"});
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.out, "put EFAULT\nput EFAULT\nput 3 errno kept\n");
    EXPECT_TRUE(std::filesystem::exists(tree + "/gpio524"));
}

// export and unexport take a number as the kernel's kstrtol(text, 0) reads it (decimal, 0x hex, 0
// octal, one line feed after it) and only the lines that the Pi's BCM2835 has: 512 to 565, as the Pi's
// kernels 6.6 and later number them.
TEST_F(BoardGpio, ExportTakesTheKernelsNumbersOfTheLinesThePiHas)
{
    struct Case {
        const char *text;
        const char *result;
        int exported;  // the line exported by it, or -1
    };
    const std::vector<Case> cases = {
        {"565", "put 3", 565},
        {"566", "put EINVAL", -1},
        {"511", "put EINVAL", -1},
        {"17", "put EINVAL", -1},
        {"9999", "put EINVAL", -1},
        {"-1", "put EINVAL", -1},
        {"0x211\n", "put 6", 529},
        {"+516", "put 4", 516},
        {"01010", "put 5", 520},
        {"08", "put EINVAL", -1},
        {" 5", "put EINVAL", -1},
        {"5 ", "put EINVAL", -1},
        {"99999999999999999999", "put ERANGE", -1},
        {"", "put 0", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("export <- '") + c.text + "'");
        std::filesystem::remove_all(tree);
        EXPECT_EQ(gpio({"put", "/sys/class/gpio/export", c.text}).out, std::string(c.result) + "\n");
        std::vector<std::string> lines;
        for (const auto &entry : std::filesystem::directory_iterator(tree)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name.rfind("gpiochip", 0) != 0) lines.push_back(name);
        }
        EXPECT_EQ(lines, c.exported < 0 ? std::vector<std::string>{}
                                        : std::vector<std::string>{"gpio" + std::to_string(c.exported)});
    }
    // A line the Pi has not is not there to unexport either.
    EXPECT_EQ(gpio({"put", "/sys/class/gpio/unexport", "566"}).out, "put EINVAL\n");
}

// direction takes in, out, low and high (an output driven low or high: "out" drives it low too), and
// value any number kstrtol reads, which the kernel hands on as an int: non-zero drives the line high.
// Each write replaces the file's content, and an input takes no level whatever the text.
TEST_F(BoardGpio, LineFilesTakeWhatTheKernelTakesAndAWriteReplacesTheContent)
{
    struct Case {
        const char *file;
        const char *text;
        const char *result;
        const char *direction;  // the line's files afterwards
        const char *value;
    };
    const std::vector<Case> cases = {
        {"value", "1", "put EPERM", "in\\n", "0\\n"},
        {"value", "abc", "put EPERM", "in\\n", "0\\n"},
        {"direction", "high", "put 4", "out\\n", "1\\n"},
        {"direction", "out", "put 3", "out\\n", "0\\n"},
        {"value", "1", "put 1", "out\\n", "1\\n"},
        {"value", "0\n", "put 2", "out\\n", "0\\n"},
        {"value", "2", "put 1", "out\\n", "1\\n"},
        {"value", "0x0", "put 3", "out\\n", "0\\n"},
        {"value", "-5\n", "put 3", "out\\n", "1\\n"},
        {"value", "", "put 0", "out\\n", "1\\n"},
        {"value", "0x100000000", "put 11", "out\\n", "0\\n"},  // 0 as an int
        {"value", "+1", "put 2", "out\\n", "1\\n"},
        {"value", "  1\n", "put EINVAL", "out\\n", "1\\n"},
        {"value", "1\n\n", "put EINVAL", "out\\n", "1\\n"},
        {"value", "on", "put EINVAL", "out\\n", "1\\n"},
        {"value", "99999999999999999999", "put ERANGE", "out\\n", "1\\n"},
        {"direction", "low\n", "put 4", "out\\n", "0\\n"},
        {"direction", "high\n", "put 5", "out\\n", "1\\n"},
        {"direction", "sideways", "put EINVAL", "out\\n", "1\\n"},
        {"direction", "OUT", "put EINVAL", "out\\n", "1\\n"},
        {"direction", "in\n", "put 3", "in\\n", "1\\n"},
    };
    ASSERT_EQ(gpio({"put", "/sys/class/gpio/export", "529"}).out, "put 3\n");
    const std::string line = "/sys/class/gpio/gpio529/";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " <- '" + c.text + "'");
        EXPECT_EQ(gpio({"put", line + c.file, c.text, "get", line + "direction", "get", line + "value"}).out,
                  std::string(c.result) + "\nget " + c.direction + "\nget " + c.value + "\n");
    }
}

TEST_F(BoardGpio, BufferedStdioWritesAreJudgedWhenTheStreamCloses)
{
    const auto r = gpio({"fput", "/sys/class/gpio/export", "516", "fput", "/sys/class/gpio/gpio516/direction", "out", "fput",
                         "/sys/class/gpio/gpio516/value", "x", "get", "/sys/class/gpio/gpio516/value", "fput",
                         "/sys/class/gpio/gpio516/value", "1", "get", "/sys/class/gpio/gpio516/value", "fput",
                         "/sys/class/gpio/gpio521/value", "1", "get", "/sys/class/gpio/export"});
    EXPECT_EQ(r.out, "fput ok\nfput ok\nfput EINVAL\nget 0\\n\nfput ok\nget 1\\n\nfput ENOENT\nget \n");
}

TEST_F(BoardGpio, BareTextAsTheDeviceLayerWritesItDrivesTheLine)
{
    // device/sysfs_gpio.cpp writes the number, "out" and the level with no line feed.
    const auto r = gpio({"put", "/sys/class/gpio/export", "534", "put", "/sys/class/gpio/gpio534/direction", "out", "put",
                         "/sys/class/gpio/gpio534/value", "1", "get", "/sys/class/gpio/gpio534/value"});
    EXPECT_EQ(r.out, "put 3\nput 3\nput 1\nget 1\\n\n");
    EXPECT_EQ(testsupport::read_file(tree + "/gpio534/value"), "1\n");
}

}  // namespace
}  // namespace boardtest
