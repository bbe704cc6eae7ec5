// The device layer as a user's own program meets it: every entry point leaves the caller's signal mask
// as it found it, so SIGINT with its default action ends a program that blocks after DEV_ModuleInit;
// a handler that returns ends a pause, whenever in the pause its signal comes; each thread keeps its own mask; transfers with no bus open reach
// no file of the program's; the bus never takes a standard descriptor that the program was started
// without; and a report's hold leaves stdout's error flag as the program had it.
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace std::chrono_literals;

class UserProgram : public ::testing::Test {
protected:
    // The probe in mode on a board of its own; in real time when it must block.
    RunResult probe(const std::string &mode, RunOptions how = {}, int closed_fd = -1, const std::vector<std::string> &board = {})
    {
        std::vector<std::string> options{"--state", dir.file("state"), "--trace", dir.file("trace"), "--gpio", dir.file("gpio")};
        options.insert(options.end(), board.begin(), board.end());
        if (!how.sigint_on_output) {
            options.push_back("--virtual-time");
        }
        if (closed_fd >= 0) {
            how.closed_descriptors = {closed_fd};
        }
        return testsupport::run(testsupport::boardsim(options, {SIGNAL_PROBE_PATH, mode}), how);
    }

    TempDir dir;
};

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> found;
    for (const auto &line : testsupport::split_lines(text)) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

TEST_F(UserProgram, EveryEntryPointLeavesTheCallersSignalMaskAsItFoundIt)
{
    const RunResult r = probe("mask");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "DEV_ModuleInit kept the mask",          "GPIO_Config kept the mask",
        "DEV_I2C_Init kept the mask",            "I2C_Write_Byte kept the mask",
        "I2C_Write_nByte kept the mask",         "I2C_Read_Byte kept the mask",
        "I2C_Read_Word kept the mask",           "I2C_Read_nByte kept the mask",
        "DEV_Delay_ms kept the mask",            "DEV_Report_Hold+Release kept the mask",
        "DEV_GPIO_Mode kept the mask",           "DEV_Digital_Write kept the mask",
        "DEV_Digital_Read kept the mask",        "DEV_SPI_Init kept the mask",
        "DEV_HARDWARE_UART_begin kept the mask", "DEV_HARDWARE_UART_Set kept the mask",
        "DEV_HARDWARE_UART_writeByte kept the mask", "DEV_HARDWARE_UART_end kept the mask",
        "DEV_ModuleExit kept the mask",
    };
    EXPECT_EQ(lines_with(r.err, " the mask"), expected);
    // The entry points that report on standard error did so, with SIGINT held around it; the second
    // end of the serial port found none open and closed nothing.
    EXPECT_EQ(testsupport::count(r.err, "Unsupported data size.\n"), 2);
    EXPECT_EQ(testsupport::count(r.err, "Failed to close UART device."), 0);
}

// Blocked after DEV_ModuleInit, in a plain pause(), in the layer's own pause or in a serial read that
// never gets a byte: Ctrl-C with SIGINT's default action ends the program as it would any other.
TEST_F(UserProgram, SigintWithItsDefaultActionEndsABlockedProgram)
{
    for (const char *mode : {"pause", "delay", "uart"}) {
        SCOPED_TRACE(mode);
        RunOptions how;
        how.sigint_on_output = "ready\n";
        how.sigint_delay = 100ms;
        how.deadline = 10s;
        const RunResult r = probe(mode, how);
        EXPECT_TRUE(r.sigint_sent);
        EXPECT_FALSE(r.timed_out) << "SIGINT did not end the program";
        EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ", stderr: " << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - 6), "ready\n");
        EXPECT_EQ(r.err, "");
    }
}

// Started with descriptor 0, 1 or 2 closed, the program gets it back on /dev/null in DEV_ModuleInit,
// so the bus opens above the standard three (at 3, or higher when the test runner passes more on).
// Where /dev/null cannot be opened (a sandbox without it), the bus is moved above them instead.
TEST_F(UserProgram, TheBusNeverTakesAStandardDescriptor)
{
    const std::string said = "bus descriptor ";
    for (const bool dev_null : {true, false}) {
        for (int closed = 0; closed <= 2; closed++) {
            SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed" + (dev_null ? "" : ", no /dev/null"));
            RunOptions how;
            if (!dev_null) {
                how.env = {"PROBE_NO_DEV_NULL=1"};
            }
            const RunResult r = probe("bus-descriptor", how, closed);
            EXPECT_EQ(r.status, 0);
            const std::string &open_stream = closed == 1 ? r.err : r.out;
            const auto at = open_stream.find(said);
            ASSERT_NE(at, std::string::npos) << r.out << r.err;
            EXPECT_GE(std::stoi(open_stream.substr(at + said.size())), 3) << open_stream;
        }
    }
}

// The board's SIGINT at 0.5 s of a 5 s pause, with a handler that only sets a flag and returns: the
// pause ends there, as sleep(3) would, and the read after it is on the bus at the same moment.
TEST_F(UserProgram, AHandlerThatReturnsEndsThePause)
{
    const RunResult r = probe("flag-delay", {}, -1, {"--sigint-at", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "flag"), std::vector<std::string>{"flag set"});
    const std::vector<std::string> trace = testsupport::split_lines(testsupport::read_file(dir.file("trace")));
    const std::vector<std::string> expected = {
        "0.000000 open /dev/i2c-1", "0.000000 bind 0x68", "0.500000 sigint",
        "0.500000 write 0x68 00",   "0.500000 read 0x68 00", "0.500000 close",
    };
    EXPECT_EQ(trace, expected);
}

// A handler that only sets a flag, and SIGINT from outside at moments spread over the first
// milliseconds of an hour's pause: whenever it comes (during a 1 ms step, between two of them, while the
// board holds signals inside its own sleep) the pause ends within the step it came in. In virtual time a
// step takes no time on the host, so nearly every signal comes between steps; in real time nearly
// every one comes during a step, so the few that fall between them need many runs to show.
struct PauseRace {
    const char *name;
    bool virtual_time;
    int runs;
    std::chrono::milliseconds first;    // run i sends SIGINT this long after "ready",
    std::chrono::milliseconds spacing;  // and i times this long more
    long long most_us;                  // the latest the pause may end after the handler
};

void PrintTo(const PauseRace &c, std::ostream *os) { *os << c.name; }

class PauseRaces : public ::testing::TestWithParam<PauseRace> {};

TEST_P(PauseRaces, TheHandlersSignalEndsThePauseWithinOneStep)
{
    const PauseRace &c = GetParam();
    const std::string said = "flag set, pause ended ";
    int raced = 0;
    for (int run = 0; run < c.runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir dir;
        std::vector<std::string> options{"--state", dir.file("state")};
        if (c.virtual_time) {
            options.push_back("--virtual-time");
        }
        RunOptions how;
        how.sigint_on_output = "ready\n";
        how.sigint_delay = c.first + c.spacing * run;
        how.deadline = 20s;
        const RunResult r = testsupport::run(testsupport::boardsim(options, {SIGNAL_PROBE_PATH, "pause-race"}), how);
        ASSERT_FALSE(r.timed_out) << "the pause went on: " << r.out;
        ASSERT_EQ(r.status, 0) << r.err;
        if (r.out.find("the signal came before the pause") != std::string::npos) {
            continue;  // the probe was held up on a loaded host: not a signal during the pause
        }
        raced++;
        const auto at = r.out.find(said);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_LE(std::stoll(r.out.substr(at + said.size())), c.most_us) << r.out;
    }
    EXPECT_GE(raced, c.runs / 2) << "too few signals came during the pause";
}

const PauseRace pause_races[] = {
    {"virtual_time", true, 40, 5ms, 1ms, 1000},
    {"real_time", false, 24, 20ms, 2ms, 50000},
};

INSTANTIATE_TEST_SUITE_P(Clocks, PauseRaces, ::testing::ValuesIn(pause_races),
                         [](const ::testing::TestParamInfo<PauseRace> &param) { return std::string(param.param.name); });

// The stop handler's last line into a pipe that has room, or that is full and never read: it comes
// whole, or nothing of it comes and the call returns all the same (the bound on its write; the probe
// would hang there otherwise). Borrowed for the bound or not (every real-time signal already has a
// handler of the program's), the signal actions and the mask are as before.
TEST_F(UserProgram, TheLastLineIsWrittenWithinItsBoundAndLeavesTheSignalsAsTheyWere)
{
    struct Case {
        const char *mode;
        const char *reached;
    };
    const Case cases[] = {
        {"last-line-room", "last line\n"},
        {"last-line-full", ""},
        {"last-line-room-taken", "last line\n"},
        {"last-line-full-taken", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        RunOptions how;
        how.deadline = 10s;
        const RunResult r = probe(c.mode, how);
        ASSERT_FALSE(r.timed_out) << "the last line's write was not bounded";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("reached the pipe: \"") + c.reached + "\"\nsignal actions kept, mask kept\n");
    }
}

// One thread with SIGUSR1 blocked, one without, both holding and releasing reports as fast as they can:
// each release puts back its own thread's mask, never the other's.
TEST_F(UserProgram, EachThreadKeepsItsOwnMask)
{
    const RunResult r = probe("threads");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mask changed 0 times in 200000\n");
}

// Before the first DEV_I2C_Init the record holds 0, after DEV_ModuleExit the closed bus's number; a
// socket of the program's own on that number, with a reply waiting in it, gets no message and keeps its
// reply, and the reads give what a chip that does not answer gives. The bus sees only its open, bind and
// close.
TEST_F(UserProgram, TransfersWithNoBusOpenReachNoDescriptor)
{
    const RunResult r = probe("unopened");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> said = lines_with(r.out, "messages reached");
    ASSERT_EQ(said.size(), 2u) << r.out;
    EXPECT_EQ(said[0], "before DEV_I2C_Init: 0 messages reached descriptor 0, its reply waits; reads gave 0 0 aabb");
    EXPECT_EQ(said[1].substr(0, said[1].find(" descriptor")), "after DEV_ModuleExit: 0 messages reached");
    EXPECT_NE(said[1].find(", its reply waits; reads gave 0 0 aabb"), std::string::npos) << said[1];
    EXPECT_EQ(testsupport::trace_events(dir.file("trace")), (std::vector<std::string>{"open /dev/i2c-1", "bind 0x68", "close"}));
}

// The program's own failed write set stdout's error flag; a report under the hold leaves it set and does
// not take it for its own failure. A report that does fail (a full disk) ends the program: one line
// naming the error, status 1.
TEST_F(UserProgram, TheReportHoldKeepsTheErrorFlagAndEndsOnAFailedReport)
{
    const RunResult r = probe("error-flag");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error flag kept\nFailed to write report: No space left on device\n");
    EXPECT_EQ(lines_with(r.out, "report"), std::vector<std::string>{"report\r"});
}

}  // namespace
