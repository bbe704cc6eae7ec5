// Faults injected by --fault: each one changes exactly the calls it names, with the errno and the
// trace line that the real failure gives.
#include "board_test_support.h"

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <ostream>
#include <sys/ioctl.h>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

// One row of the suite: every row runs the same session, and only the faults and what they should
// change differ. A call can print a result yet leave no event: in no_bus five lines are printed
// but only the failed open is traced, since the later calls have no descriptor that belongs to the
// bus.
struct FaultCase {
    const char *name;
    std::vector<std::string> faults;
    // One line for each of the five commands in session, written as the kernel answers. Only a
    // "bind EBADF" line is adapted, in the test body, when the target is emulated.
    std::string output;
    Lines events;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}


// Sends one byte, 0e, to address 0x68 and then reads two bytes, which are 1c 88 when nothing is
// wrong. It has one call of each kind, so a fault that spills over onto another call shows up in
// that call's line.
const std::vector<std::string> session{"open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "2", "close"};

// The errno of an I2C_SLAVE request on no descriptor, made by this test process itself.
std::string emulators_bind_answer()
{
    // ioctl is variadic, so the argument must already have the width the kernel reads, an unsigned
    // long; a plain int literal would be passed as an int.
    constexpr unsigned long clock_address = 0x68;
    // Cleared first so that an error left by an earlier call cannot pass for this answer. The
    // ioctl's return value is not needed: on descriptor -1 it cannot succeed.
    errno = 0;
    ioctl(-1, I2C_SLAVE, clock_address);
    const char *name = strerrorname_np(errno);
    // strerrorname_np gives null for a number it does not know; the decimal number then stands in,
    // so the comparison fails with something readable.
    return name != nullptr ? name : std::to_string(errno);
}

class BoardFault : public Board, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BoardFault, ChangesOnlyItsOwnCall)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> options;
    for (const auto &fault : c.faults) {
        // Each fault gets its own --fault, so two_at_once passes "--fault absent=0x68 --fault
        // close-fails".
        options.insert(options.end(), {"--fault", fault});
    }
    const auto r = probe(session, options);
    // A copy, because the parameter is const and the bind line may have to be replaced below.
    std::string expected = c.output;
    // Without a bus descriptor the bind reaches the platform below the board, and under qemu-user that
    // is the emulator, which refuses an ioctl request it does not know before the kernel could say
    // EBADF: with ENOSYS up to qemu 7, ENOTTY later. This test runs under the same emulator and asks it.
    const std::string kernel_answer = "bind EBADF", emulator_answer = "bind " + emulators_bind_answer();
    // Of the rows below only no_bus contains this text, so the others, "bind EBUSY" included, stay
    // as written even under the emulator. The EBADF of write, read and close is not touched
    // either.
    if (const auto at = expected.find(kernel_answer); testsupport::target_is_emulated() && at != std::string::npos) {
        expected.replace(at, kernel_answer.size(), emulator_answer);
    }
    EXPECT_EQ(r.out, expected);
    // The whole trace is compared, so an extra message fails the test just as a missing one does.
    EXPECT_EQ(trace(), c.events);
}

// The row "none" is the baseline. absent_other_chip must match it exactly: 72 is 0x48 in decimal,
// so the clock at 0x68 still answers. The timeout row checks only the errno here; how long it
// takes is checked by the timed suite.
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
        FaultCase{"timeout", {"timeout=10"}, "open ok\nbind ok\nwrite ETIMEDOUT\nread ETIMEDOUT\nclose ok\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 ETIMEDOUT", "read 0x68 ETIMEDOUT", "close"}},
        FaultCase{"two_at_once", {"absent=0x68", "close-fails"}, "open ok\nbind ok\nwrite EREMOTEIO\nread EREMOTEIO\nclose EIO\n",
                  {"open /dev/i2c-1", "bind 0x68", "write 0x68 EREMOTEIO", "read 0x68 EREMOTEIO", "close EIO"}}));

struct TimedFaultCase {
    const char *name;
    // A fault may carry a window after "@": a message number, counted from 1, or board seconds
    // with an "s". The start is included and the end is not, so "@2-4" covers messages 2 and 3,
    // and "@3" has no end.
    std::vector<std::string> faults;
    std::vector<std::string> commands;  // after open and bind 0x68
    std::string output;                 // after "open ok\nbind ok\n"
    // In these rows the stamps move only through sleeps and the slow and timeout faults, so they
    // can be compared exactly. A delayed message is stamped when it ends.
    Lines lines;                        // the trace after open and bind, with stamps
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TimedFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardTimedFault : public Board, public ::testing::WithParamInterface<TimedFaultCase> {};

// In virtual time: what each message gives, and when.
TEST_P(BoardTimedFault, HoldsInItsWindowWithItsErrnoAndItsTime)
{
    const TimedFaultCase &c = GetParam();
    std::vector<std::string> options;
    for (const auto &fault : c.faults) {
        options.insert(options.end(), {"--fault", fault});
    }
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x68"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    const auto r = probe(commands, options);
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output);
    const auto lines = trace_lines();
    // Must stop the test here: with fewer than two lines, begin() + 2 below would run past the
    // end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), c.lines);
}

// Four identical messages, so a difference between their results can come only from their number,
// which makes both edges of a window visible.
const std::vector<std::string> four_writes{"write", "0e", "write", "0e", "write", "0e", "write", "0e"};

// Delays are in milliseconds and add up: slow=10 with timeout=35 ends at 0.045. With slow=250@2-4,
// messages 2 and 3 end at 0.25 and 0.5, and the fourth adds nothing. A window may mix units:
// close-fails@1s-2 spares the close at 0 s, fails the one at 1 s while the next message is still
// number 1, and spares the last, because the write has made the next number 2. In the forced bind
// row the refused bind leaves the earlier address, so the last write still goes to 0x48.
INSTANTIATE_TEST_SUITE_P(
    Windows, BoardTimedFault,
    ::testing::Values(
        TimedFaultCase{"nack_from_a_message_on", {"nack=0x68@3"}, four_writes,
                       "write 1\nwrite 1\nwrite EREMOTEIO\nwrite EREMOTEIO\n",
                       {"0.000000 write 0x68 0e", "0.000000 write 0x68 0e", "0.000000 write 0x68 EREMOTEIO",
                        "0.000000 write 0x68 EREMOTEIO"}},
        TimedFaultCase{"nack_and_back_again", {"nack=0x68@2-4"}, four_writes,
                       "write 1\nwrite EREMOTEIO\nwrite EREMOTEIO\nwrite 1\n",
                       {"0.000000 write 0x68 0e", "0.000000 write 0x68 EREMOTEIO", "0.000000 write 0x68 EREMOTEIO",
                        "0.000000 write 0x68 0e"}},
        TimedFaultCase{"nack_in_board_seconds", {"nack=0x68@1s-2.5s"},
                       {"write", "0e", "sleep", "1", "write", "0e", "sleep", "1", "write", "0e", "usleep", "500000", "write", "0e"},
                       "write 1\nsleep left 0\nwrite EREMOTEIO\nsleep left 0\nwrite EREMOTEIO\nslept\nwrite 1\n",
                       {"0.000000 write 0x68 0e", "1.000000 write 0x68 EREMOTEIO", "2.000000 write 0x68 EREMOTEIO",
                        "2.500000 write 0x68 0e"}},
        TimedFaultCase{"nack_of_another_chip", {"nack=0x48"}, {"rdwr", "w:68:0e", "w:48:01", "r:48:2"}, "rdwr EREMOTEIO\n",
                       {"0.000000 write 0x68 0e", "0.000000 +write 0x48 EREMOTEIO"}},
        TimedFaultCase{"slow_for_two_messages", {"slow=250@2-4"}, four_writes, "write 1\nwrite 1\nwrite 1\nwrite 1\n",
                       {"0.000000 write 0x68 0e", "0.250000 write 0x68 0e", "0.500000 write 0x68 0e", "0.500000 write 0x68 0e"}},
        TimedFaultCase{"timeout_after_its_time", {"timeout=35"}, {"write", "0e", "read", "2"}, "write ETIMEDOUT\nread ETIMEDOUT\n",
                       {"0.035000 write 0x68 ETIMEDOUT", "0.070000 read 0x68 ETIMEDOUT"}},
        TimedFaultCase{"timeout_ends_a_transaction_at_its_first_message", {"timeout=35"}, {"rdwr", "w:68:0e", "r:68:2"},
                       "rdwr ETIMEDOUT\n", {"0.035000 write 0x68 ETIMEDOUT"}},
        TimedFaultCase{"timeout_on_a_slow_bus_wins_over_a_nack", {"slow=10", "timeout=35", "nack=0x68"}, {"word-read", "0x0e"},
                       "word-read ETIMEDOUT\n", {"0.045000 write 0x68 ETIMEDOUT"}},
        TimedFaultCase{"timeout_once_a_second_has_passed", {"timeout=35@1s"}, {"write", "0e", "sleep", "1", "write", "0e"},
                       "write 1\nsleep left 0\nwrite ETIMEDOUT\n", {"0.000000 write 0x68 0e", "1.035000 write 0x68 ETIMEDOUT"}},
        TimedFaultCase{"forced_bind_is_never_refused", {"bind-refused@2"}, {"write", "0e", "force", "0x48", "bind", "0x48", "write", "01"},
                       "write 1\nbind ok\nbind EBUSY\nwrite 1\n",
                       {"0.000000 write 0x68 0e", "0.000000 bind 0x48 force", "0.000000 bind 0x48 EBUSY", "0.000000 write 0x48 01"}},
        // Open, bind and close are judged by the number of the next message: here 2, then 3.
        TimedFaultCase{"bind_refused_from_a_message_on", {"bind-refused@3"}, {"write", "0e", "bind", "0x68", "write", "0e", "bind", "0x68"},
                       "write 1\nbind ok\nwrite 1\nbind EBUSY\n",
                       {"0.000000 write 0x68 0e", "0.000000 bind 0x68", "0.000000 write 0x68 0e", "0.000000 bind 0x68 EBUSY"}},
        TimedFaultCase{"no_bus_after_a_second", {"no-bus@1s"}, {"open", "/dev/i2c-1", "sleep", "1", "open", "/dev/i2c-1"},
                       "open ok\nsleep left 0\nopen ENOENT\n", {"0.000000 open /dev/i2c-1", "1.000000 open /dev/i2c-1 ENOENT"}},
        TimedFaultCase{"close_fails_until_a_message", {"close-fails@1s-2"}, {"close", "open", "/dev/i2c-1", "sleep", "1", "close",
                                                                            "open", "/dev/i2c-1", "write", "0e", "close"},
                       "close ok\nopen ok\nsleep left 0\nclose EIO\nopen ok\nwrite 1\nclose ok\n",
                       {"0.000000 close", "0.000000 open /dev/i2c-1", "1.000000 close EIO", "1.000000 open /dev/i2c-1",
                        "1.000000 write 0x00 0e", "1.000000 close"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// On Linux close() gives the descriptor up even when it reports EIO, so a program must not close
// it again; the board has to do the same.
TEST_F(Board, ClosingFailedDescriptorStillReleasesIt)
{
    // The two fds commands enclose the open and the failed close, so their lines are equal only if
    // nothing stayed open.
    const auto r = probe({"fds", "open", "/dev/i2c-1", "close", "fds"}, {"--fault", "close-fails"});
    const auto lines = testsupport::split_lines(r.out);
    // Each command prints one line; the indexes up to 3 below need all four.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "close EIO");
    EXPECT_EQ(lines[3], lines[0]);
}

TEST_F(Board, RtcMonitorEndsWithStatusOneWhenTheBusIsMissingOrTheBindRefused)
{
    for (const char *fault : {"no-bus", "bind-refused"}) {
        // Both faults share one assertion, so the failure message needs the fault's name.
        SCOPED_TRACE(fault);
        const auto r = run({"--virtual-time", "--fault", fault}, {"rtc_monitor"});
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
}  // namespace boardtest
