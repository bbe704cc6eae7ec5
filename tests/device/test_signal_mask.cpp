// The device layer as a user's own program meets it: every entry point leaves the caller's signal mask
// as it found it, so SIGINT with its default action ends a program that blocks after DEV_ModuleInit,
// and the bus never takes a standard descriptor that the program was started without.
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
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
    RunResult probe(const std::string &mode, RunOptions how = {}, int closed_fd = -1)
    {
        std::vector<std::string> options{"--state", dir.file("state"), "--trace", dir.file("trace"), "--gpio", dir.file("gpio")};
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
    // The entry points that report on standard error did so, with SIGINT held around it.
    EXPECT_EQ(testsupport::count(r.err, "Unsupported data size.\n"), 2);
    EXPECT_EQ(testsupport::count(r.err, "Failed to close UART device.\n: Bad file descriptor\n"), 1);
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
TEST_F(UserProgram, TheBusNeverTakesAStandardDescriptor)
{
    const std::string said = "bus descriptor ";
    for (int closed = 0; closed <= 2; closed++) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        const RunResult r = probe("bus-descriptor", {}, closed);
        EXPECT_EQ(r.status, 0);
        const std::string &open_stream = closed == 1 ? r.err : r.out;
        const auto at = open_stream.find(said);
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        EXPECT_GE(std::stoi(open_stream.substr(at + said.size())), 3) << open_stream;
    }
}

}  // namespace
