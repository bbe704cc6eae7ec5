// The simulated /dev/i2c-1 as i2c-dev presents it: messages per read()/write(), addresses that do not
// acknowledge, SMBus commands as the kernel builds them from I2C messages, combined transactions, the
// general call, and descriptors that belong to the program alone.
#include "board_test_support.h"

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <linux/i2c.h>
#include <thread>
#include <filesystem>
#include <sstream>

namespace boardtest {

// A PATH directory that this user may not look into (root's own, for one) holds nothing for it.
bool have_program(const std::string &name)
{
    // Passing an error code keeps exists() from throwing on a directory that may not be searched;
    // it returns false instead and the search goes on. The code itself is not read.
    std::error_code unreadable;
    // A name with a slash is already a path, so PATH plays no part, as in a shell.
    if (name.find('/') != std::string::npos) return std::filesystem::exists(name, unreadable);
    // getenv() returns null when PATH is unset, and a string must not be built from null. The
    // empty text makes the loop below run zero times.
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (std::filesystem::exists(dir + "/" + name, unreadable)) return true;
    }
    // System tools often live here, and an ordinary user's PATH often leaves it out.
    return std::filesystem::exists("/usr/sbin/" + name, unreadable);
}

// Learns the library's path from the launcher itself, by running a shell under it that prints the
// LD_PRELOAD it was given.
const std::string &preload_library()
{
    // A static local is initialised once, even with several threads calling, so the launcher runs
    // on the first call and later calls return the same string.
    static const std::string library = [] {
        testsupport::TempDir dir;
        // The launcher adds the library last, after what LD_PRELOAD held (the sanitizer's runtime).
        const auto r = testsupport::run(
            testsupport::boardsim({"--state", dir.file("state")}, {"/bin/sh", "-c", "printf %s \"$LD_PRELOAD\""}));
        // Keeps what follows the last colon: "/a/first.so:/b/last.so" gives "/b/last.so". Without
        // a colon the whole output is the path.
        return r.out.substr(r.out.find_last_of(':') == std::string::npos ? 0 : r.out.find_last_of(':') + 1);
    }();
    return library;
}

namespace {

using Lines = std::vector<std::string>;

class BoardBus : public Board {};

TEST_F(BoardBus, WriteSetsThePointerAndReadIsOneMessageFromIt)
{
    // Writing 0e only moves the register pointer. The read then takes registers 0x0e and 0x0f, 1c
    // and 88, as the pointer advances within the message.
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "2", "close"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 2: 1c 88\nclose ok\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68 1c 88", "close"}));
}

TEST_F(BoardBus, AnAddressWithoutAChipDoesNotAcknowledge)
{
    // Binding only records the address, so it succeeds without a chip there. The absence shows at
    // each transfer, and the probe carries on after the failed write.
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x50", "write", "00", "read", "1", "close"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite EREMOTEIO\nread EREMOTEIO\nclose ok\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x50", "write 0x50 EREMOTEIO", "read 0x50 EREMOTEIO", "close"}));
}

TEST_F(BoardBus, AddressBeyondSevenBitsIsRefusedAndUnboundDescriptorTalksToTheGeneralCall)
{
    // i2c-dev starts a descriptor at address 0; the ADS1113 acknowledges general calls, and 0x06 resets it.
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x80", "write", "06", "read", "1",
                          "bind", "0x48", "write", "01", "read", "2"});
    // The refused bind leaves the address at 0, so the write of 06 goes out as a general call. A
    // general call can only be written, hence the failed read.
    EXPECT_EQ(r.out, "open ok\nbind EINVAL\nwrite 1\nread EREMOTEIO\nbind ok\nwrite 1\nread 2: 85 83\n");
    EXPECT_EQ(trace()[1], "bind 0x80 EINVAL");
    EXPECT_EQ(trace()[2], "write 0x00 06");
    EXPECT_EQ(trace()[3], "read 0x00 EREMOTEIO");
}

TEST_F(BoardBus, GeneralCallResetPutsTheConverterBackToPowerOn)
{
    // The first write puts 00e0 into register 01 and the read confirms it. Without that step, 85
    // 83 at the end could also mean that the write had never taken effect.
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x48", "write", "0100e0", "write", "01", "read", "2",
                          "bind", "0x00", "write", "06", "bind", "0x48", "read", "2", "write", "01", "read", "2"});
    // After the reset the pointer is back on the conversion register, which reads 0 until a conversion ends.
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 3\nwrite 1\nread 2: 00 e0\nbind ok\nwrite 1\nbind ok\nread 2: 00 00\n"
                     "write 1\nread 2: 85 83\n");
}

TEST_F(BoardBus, AdapterReportsPlainI2cAndSmbusEmulation)
{
    const auto r = probe({"open", "/dev/i2c-1", "funcs"});
    char expected[64];
    // The expected mask comes from the kernel header's constants and is compared whole, so an
    // extra capability bit, such as 10-bit addressing, fails the test as a missing one does.
    std::snprintf(expected, sizeof expected, "open ok\nfuncs %#lx\n", static_cast<unsigned long>(I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL));
    EXPECT_EQ(r.out, expected);
}

// One SMBus command sequence, given as the probe's words after open and bind, with the output and
// the bus messages it must cause.
struct SmbusCase {
    const char *name;
    std::vector<std::string> commands;
    std::string output;  // after "open ok\nbind ok\n"
    Lines messages;      // trace after open and bind
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SmbusCase &c, std::ostream *os)
{
    *os << c.name;
}


// Board is already a gtest fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class BoardSmbus : public Board, public ::testing::WithParamInterface<SmbusCase> {};

TEST_P(BoardSmbus, CommandBecomesTheKernelsMessages)
{
    const SmbusCase &c = GetParam();
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x68"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    const auto r = probe(commands);
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output);
    const auto events = trace();
    // Guards the begin() + 2 below, which would run past the end of a shorter trace.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Lines(events.begin() + 2, events.end()), c.messages);
}

// A leading + marks a message that follows a repeated start. Words travel low byte first: 1c then
// 88 reads as 881c. An empty message list means that the command was refused before anything
// reached the bus. The PEC is a CRC-8 that includes the address byte: d0 07 00 00 gives db. In the
// mismatch case the chip knows no PEC, so the second byte read is simply its next register, 88,
// and the check fails after the messages have gone out.
INSTANTIATE_TEST_SUITE_P(
    Commands, BoardSmbus,
    ::testing::Values(
        SmbusCase{"quick_write", {"quick-write"}, "quick-write ok\n", {"write 0x68"}},
        SmbusCase{"quick_read", {"quick-read"}, "quick-read ok\n", {"read 0x68"}},
        SmbusCase{"byte_read_from_pointer", {"write", "0e", "byte-read"}, "write 1\nbyte-read 1c\n",
                  {"write 0x68 0e", "read 0x68 1c"}},
        SmbusCase{"byte_data_read", {"byte-data-read", "0x0f"}, "byte-data-read 88\n", {"write 0x68 0f", "+read 0x68 88"}},
        SmbusCase{"word_read_is_low_byte_first", {"word-read", "0x0e"}, "word-read 881c\n",
                  {"write 0x68 0e", "+read 0x68 1c 88"}},
        SmbusCase{"word_write_is_low_byte_first", {"word-write", "0x07", "0x3412", "word-read", "0x07"},
                  "word-write ok\nword-read 3412\n", {"write 0x68 07 12 34", "write 0x68 07", "+read 0x68 12 34"}},
        SmbusCase{"proc_call", {"proc-call", "0x08", "0x0000"}, "proc-call 0000\n",
                  {"write 0x68 08 00 00", "+read 0x68 00 00"}},
        SmbusCase{"block_write_sends_its_count", {"block-write", "0x07", "0102"}, "block-write ok\n",
                  {"write 0x68 07 02 01 02"}},
        SmbusCase{"block_write_of_no_bytes_sends_the_count_alone", {"block-write", "0x07", "-"}, "block-write ok\n",
                  {"write 0x68 07 00"}},
        // 10-bit mode is refused by this adapter for SMBus commands as for plain messages.
        SmbusCase{"ten_bit_mode", {"tenbit", "1", "byte-data-read", "0x0f", "quick-write", "write", "0f"},
                  "tenbit ok\nbyte-data-read EINVAL\nquick-write EINVAL\nwrite EINVAL\n", {}},
        SmbusCase{"block_read_needs_a_controller_feature", {"block-read", "0x00"}, "block-read EOPNOTSUPP\n", {}},
        SmbusCase{"i2c_block_read", {"i2c-block-read", "0x0e", "2"}, "i2c-block-read 2: 1c 88\n",
                  {"write 0x68 0e", "+read 0x68 1c 88"}},
        SmbusCase{"i2c_block_read_beyond_32_bytes", {"i2c-block-read", "0x00", "33"}, "i2c-block-read EINVAL\n", {}},
        SmbusCase{"unknown_size", {"smbus-size", "9"}, "smbus-size EINVAL\n", {}},
        SmbusCase{"pec_is_appended_to_writes", {"pec", "1", "quick-write", "word-write", "0x07", "0x0000"},
                  "quick-write ok\nword-write ok\n", {"write 0x68", "write 0x68 07 00 00 db"}},
        SmbusCase{"pec_mismatch_on_read", {"pec", "1", "byte-data-read", "0x0e"}, "byte-data-read EBADMSG\n",
                  {"write 0x68 0e", "+read 0x68 1c 88"}}));

TEST_F(BoardBus, CombinedTransactionMarksRepeatedStartsAndMayMixAddresses)
{
    // Each message carries its own address, so no bind is needed. The call returns the number of
    // messages, 3, and the last one reads the register that the second selected.
    const auto r = probe({"open", "/dev/i2c-1", "rdwr", "w:68:0e", "w:48:01", "r:48:2"});
    EXPECT_EQ(r.out, "open ok\nrdwr 3\nrdwr-read 2: 85 83\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "write 0x68 0e", "+write 0x48 01", "+read 0x48 85 83"}));
}

TEST_F(BoardBus, CombinedTransactionStopsAtTheFirstMissingAcknowledge)
{
    const auto r = probe({"open", "/dev/i2c-1", "rdwr", "w:68:0e", "w:51:00", "r:68:1"});
    // The caller gets the error and no count, although the first message has already gone out. The
    // read queued third does not appear in the trace.
    EXPECT_EQ(r.out, "open ok\nrdwr EREMOTEIO\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "write 0x68 0e", "+write 0x51 EREMOTEIO"}));
}

TEST_F(BoardBus, RegistersAreSharedByLaterProcessesOnTheSameState)
{
    // Sets register 08 to 42 and exits, so the second process can find the value only through the
    // shared state.
    ASSERT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "0842"}).status, 0);
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 42\n");
}

TEST_F(BoardBus, BusDescriptorIsTheOnlyOneTheProgramGains)
{
    const auto r = probe({"fds", "open", "/dev/i2c-1", "fds", "bind", "0x68", "write", "00", "read", "1", "fds", "close", "fds"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = testsupport::split_lines(r.out);
    // Each of the nine commands prints one line, so the fds counts are at indexes 0, 2, 6 and 8.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    // Skips the "fds " prefix. The later counts are compared with this one because the number of
    // inherited descriptors depends on how the test was started.
    const int before = std::stoi(lines[0].substr(4));
    EXPECT_EQ(lines[2], "fds " + std::to_string(before + 1));
    EXPECT_EQ(lines[6], "fds " + std::to_string(before + 1));
    EXPECT_EQ(lines[8], "fds " + std::to_string(before));
}

TEST_F(BoardBus, OtherDescriptorsKeepTheirOwnErrors)
{
    // Neither command concerns the simulated bus: 250 is not an open descriptor and i2c-0 is
    // another device. Both get the ordinary errors and leave no trace.
    const auto r = probe({"read-fd", "250", "open", "/dev/i2c-0"});
    EXPECT_EQ(r.out, "read-fd EBADF\nopen ENOENT\n");
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(BoardBus, SeveralProcessesCreatingTheStateAtOnceShareOneBoard)
{
    // Each writes its own alarm register on a board none of them finds: all writes must land in one file.
    const std::vector<std::string> registers{"07", "08", "09", "0a", "0b", "0c", "0d"};
    std::vector<std::thread> runners;
    for (size_t i = 0; i < registers.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run; the
        // rest can be captured by reference, since all threads are joined before it goes out of
        // scope.
        runners.emplace_back([&, i] {
            // Register and value form one hex text: index 0 writes "0701", index 6 writes "0d07".
            // The "0" keeps the value at two digits, which holds for up to nine registers.
            probe({"open", "/dev/i2c-1", "bind", "0x68", "write", registers[i] + "0" + std::to_string(i + 1)});
        });
    }
    // Joining first makes sure that every write is finished before the read below.
    for (auto &runner : runners) runner.join();
    // One read covers 07 to 0d in sequence, so a write that went to a different state file would
    // show as a wrong byte at its own position.
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "07", "read", "7"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 7: 01 02 03 04 05 06 07\n");
}

}  // namespace
}  // namespace boardtest
