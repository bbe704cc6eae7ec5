// Interoperation with the standard I2C tools (Debian's i2c-tools) run unmodified on the board: what
// they show must be what a real bus with these two chips shows.
#include "board_test_support.h"

#include <regex>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

// Runs the i2c-tools programs against the simulated board and compares what they print, and in
// some tests the bus trace, with fixed expectations. tool() starts its command through the
// launcher with virtual time. Each tool is a process of its own, so a register set by one reaches
// the next only through the board state kept between runs.
class BoardI2cTools : public Board {
protected:
    void SetUp() override
    {
        if (!have_program("i2cdetect")) GTEST_SKIP() << "i2c-tools is not installed (scripts/deps installs it)";
        if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's i2c-tools cannot load the emulated target's preload";
    }
    testsupport::RunResult tool(const std::vector<std::string> &command) const
    {
        std::vector<std::string> program = command;
        // An ordinary user's PATH often lacks the sbin directory, so a copy found there is run by
        // its full path; otherwise the bare name stays. The command must not be empty.
        if (have_program("/usr/sbin/" + command[0])) program[0] = "/usr/sbin/" + command[0];
        return run({"--virtual-time"}, program);
    }
};

TEST_F(BoardI2cTools, DetectShowsExactlyTheTwoChips)
{
    const auto r = tool({"i2cdetect", "-y", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> found;
    for (const auto &line : testsupport::split_lines(r.out)) {
        // The first alternative consumes a row label such as "40:" without filling group 1, so
        // only the two-digit cells after it count; a "--" cell matches neither alternative.
        const std::regex cell("^[0-7]0:| ([0-9a-f]{2})");
        for (std::sregex_iterator it(line.begin(), line.end(), cell), end; it != end; ++it) {
            if ((*it)[1].matched && line.find(':') != std::string::npos) found.push_back((*it)[1]);
        }
    }
    EXPECT_EQ(found, (std::vector<std::string>{"48", "68"})) << r.out;
}

TEST_F(BoardI2cTools, SetThenGetRoundTripsARegisterAcrossProcesses)
{
    const auto set = tool({"i2cset", "-y", "1", "0x68", "0x08", "0x25"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Taken before i2cget runs, because the launcher empties the trace when it starts.
    const auto events = trace();
    EXPECT_NE(std::find(events.begin(), events.end(), "write 0x68 08 25"), events.end());
    const auto get = tool({"i2cget", "-y", "1", "0x68", "0x08"});
    EXPECT_EQ(get.out, "0x25\n");
    const auto get_events = trace();
    ASSERT_GE(get_events.size(), 3u);
    EXPECT_EQ(Lines(get_events.end() - 3, get_events.end()), (Lines{"write 0x68 08", "+read 0x68 25", "close"}));
}

TEST_F(BoardI2cTools, GetReadsAConverterWordLowByteFirst)
{
    // The config register 0x8583 leaves the chip most significant byte first; SMBus takes the low byte first.
    const auto r = tool({"i2cget", "-y", "1", "0x48", "0x01", "w"});
    EXPECT_EQ(r.out, "0x8385\n");
}

TEST_F(BoardI2cTools, DumpShowsTheClockRegisterMapAtPowerOn)
{
    for (const char *mode : {"b", "i"}) {
        SCOPED_TRACE(mode);
        const auto r = tool({"i2cdump", "-y", "1", "0x68", mode});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = testsupport::split_lines(r.out);
        ASSERT_GE(lines.size(), 3u) << r.out;
        // Time 00:00:00, weekday 1, 01-01-00, alarms clear, control 0x1c, status 0x88 (OSF), 25.25 C.
        EXPECT_EQ(lines[1].substr(0, 52), "00: 00 00 00 01 01 01 00 00 00 00 00 00 00 00 1c 88 ");
        EXPECT_EQ(lines[2].substr(0, 13), "10: 00 19 40 ");
    }
}

TEST_F(BoardI2cTools, TransferWritesThePointerAndReadsSevenBytesInOneTransaction)
{
    const auto r = tool({"i2ctransfer", "-y", "1", "w1@0x68", "0x00", "r7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x00 0x00 0x00 0x01 0x01 0x01 0x00\n");
    const auto events = trace();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events, (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 00", "+read 0x68 00 00 00 01 01 01 00", "close"}));
}

TEST_F(BoardI2cTools, ToolsSeeTheClockThatRtcMonitorSet)
{
    // The interrupt must come before midnight: after it, day, month and year would all have rolled
    // over.
    ASSERT_EQ(run({"--virtual-time", "--sigint-at", "0.5"}, {"rtc_monitor"}).status, 0);
    const auto r = tool({"i2ctransfer", "-y", "1", "w1@0x68", "0x04", "r3"});
    EXPECT_EQ(r.out, "0x31 0x12 0x99\n");  // 31 December 99, half a second before midnight
}

}  // namespace
}  // namespace boardtest
