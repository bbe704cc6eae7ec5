// Faults injected by --fault: each one changes exactly the calls it names, with the errno and the
// trace line that the real failure gives.
#include "board_test_support.h"

#include <ostream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

struct FaultCase {
    const char *name;
    std::vector<std::string> faults;
    std::string output;
    Lines events;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}


const std::vector<std::string> session{"open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "2", "close"};

class BoardFault : public Board, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BoardFault, ChangesOnlyItsOwnCall)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> options;
    for (const auto &fault : c.faults) {
        options.insert(options.end(), {"--fault", fault});
    }
    const auto r = probe(session, options);
    std::string expected = c.output;
    // Without a bus descriptor the bind reaches the platform below the board, and under qemu-user that
    // is the emulator, which refuses an ioctl request it does not know with ENOSYS before the kernel
    // could say EBADF.
    const std::string kernel_answer = "bind EBADF", emulator_answer = "bind ENOSYS";
    if (const auto at = expected.find(kernel_answer); testsupport::target_is_emulated() && at != std::string::npos) {
        expected.replace(at, kernel_answer.size(), emulator_answer);
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(trace(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BoardFault,
    ::testing::Values(
        FaultCase{"none", {}, "open ok\nbind ok\nwrite 1\nread 2: 1c 88\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68 1c 88", "close"}},
        FaultCase{"no_bus", {"no-bus"}, "open ENOENT\nbind EBADF\nwrite EBADF\nread EBADF\nclose EBADF\n",
                  {"open /dev/i2c-1 ENOENT"}},
        // Unbound, the descriptor still sends to address 0, the general call, which the converter acknowledges.
        FaultCase{"bind_refused", {"bind-refused"}, "open ok\nbind EBUSY\nwrite 1\nread EREMOTEIO\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68 EBUSY", "write 0x00 0e", "read 0x00 EREMOTEIO", "close"}},
        FaultCase{"close_fails", {"close-fails"}, "open ok\nbind ok\nwrite 1\nread 2: 1c 88\nclose EIO\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68 1c 88", "close EIO"}},
        FaultCase{"absent_clock", {"absent=0x68"}, "open ok\nbind ok\nwrite EREMOTEIO\nread EREMOTEIO\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 EREMOTEIO", "read 0x68 EREMOTEIO", "close"}},
        FaultCase{"absent_other_chip", {"absent=72"}, "open ok\nbind ok\nwrite 1\nread 2: 1c 88\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68 1c 88", "close"}},
        FaultCase{"empty_reads", {"empty-reads"}, "open ok\nbind ok\nwrite 1\nread 0:\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68", "close"}},
        FaultCase{"two_at_once", {"absent=0x68", "close-fails"}, "open ok\nbind ok\nwrite EREMOTEIO\nread EREMOTEIO\nclose EIO\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 EREMOTEIO", "read 0x68 EREMOTEIO", "close EIO"}}));

TEST_F(Board, ClosingFailedDescriptorStillReleasesIt)
{
    const auto r = probe({"fds", "open", "/dev/i2c-1", "close", "fds"}, {"--fault", "close-fails"});
    const auto lines = testsupport::split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "close EIO");
    EXPECT_EQ(lines[3], lines[0]);
}

TEST_F(Board, RtcMonitorEndsWithStatusOneWhenTheBusIsMissingOrTheBindRefused)
{
    for (const char *fault : {"no-bus", "bind-refused"}) {
        SCOPED_TRACE(fault);
        const auto r = run({"--virtual-time", "--fault", fault}, {"rtc_monitor"});
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
}  // namespace boardtest
