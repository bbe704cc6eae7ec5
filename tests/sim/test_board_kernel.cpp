// Where the simulated i2c-dev must answer as the kernel's drivers/i2c/i2c-dev.c does: bad pointers
// give EFAULT (never a crash, never a board left locked), settings are checked as the kernel checks
// them, a dup of the bus is the same open file, and a bus descriptor survives exec unless it is
// close-on-exec.
#include "board_test_support.h"

#include <ostream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

struct KernelCase {
    const char *name;
    std::vector<std::string> commands;  // after open and bind 0x68
    std::string output;                 // after "open ok\nbind ok\n"
    Lines events;                       // the trace after open and bind
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const KernelCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardKernel : public Board, public ::testing::WithParamInterface<KernelCase> {};

// Each case ends with a plain write and read, which must still work: no lock was left held.
TEST_P(BoardKernel, AnswersAsI2cDev)
{
    const KernelCase &c = GetParam();
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x68"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    commands.insert(commands.end(), {"write", "0f", "read", "1"});
    const auto r = probe(commands);
    // Something of this host's own lies right after the stack or the data: a run past the end may be good.
    if (r.out.find("next page taken\n") != std::string::npos) GTEST_SKIP() << r.out;
    ASSERT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output + "write 1\nread 1: 88\n");
    auto events = trace();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Lines(events.begin() + 2, events.end() - 2), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    BadPointers, BoardKernel,
    ::testing::Values(
        // write() copies the bytes in first: nothing reaches the bus.
        KernelCase{"write_from_null", {"write-at", "0", "1"}, "write EFAULT\n", {}},
        KernelCase{"write_from_8", {"write-at", "8", "2"}, "write EFAULT\n", {}},
        KernelCase{"long_write_from_8", {"write-at", "8", "300"}, "write EFAULT\n", {}},
        // Nothing to copy: an address-only message, as in the kernel.
        KernelCase{"empty_write_from_null", {"write-at", "0", "0"}, "write 0\n", {"write 0x68"}},
        // read() copies out after the message: the message was on the bus.
        KernelCase{"read_into_null", {"write", "0e", "read-at", "0", "1"}, "write 1\nread EFAULT\n",
                   {"write 0x68 0e", "read 0x68 1c"}},
        KernelCase{"read_into_8", {"write", "0e", "read-at", "8", "2"}, "write 1\nread EFAULT\n",
                   {"write 0x68 0e", "read 0x68 1c 88"}},
        KernelCase{"read_into_a_read_only_page", {"write", "0e", "read-at", "ro", "1"}, "write 1\nread EFAULT\n",
                   {"write 0x68 0e", "read 0x68 1c"}},
        KernelCase{"empty_read_into_8", {"read-at", "8", "0"}, "read 0\n", {"read 0x68"}},
        KernelCase{"functions_into_null", {"funcs-at", "0"}, "funcs EFAULT\n", {}},
        KernelCase{"functions_into_8", {"funcs-at", "8"}, "funcs EFAULT\n", {}},
        KernelCase{"combined_with_a_null_argument", {"rdwr-bad", "arg-null"}, "rdwr EFAULT\n", {}},
        KernelCase{"combined_with_argument_8", {"rdwr-bad", "arg-8"}, "rdwr EFAULT\n", {}},
        KernelCase{"combined_with_messages_at_8", {"rdwr-bad", "msgs-8"}, "rdwr EFAULT\n", {}},
        KernelCase{"combined_without_messages", {"rdwr-bad", "msgs-null"}, "rdwr EINVAL\n", {}},
        KernelCase{"combined_with_a_null_buffer", {"rdwr-bad", "buf-null"}, "rdwr EFAULT\n", {}},
        KernelCase{"combined_with_an_empty_null_buffer", {"rdwr-bad", "buf-null-empty"}, "rdwr 1\n", {"write 0x68"}},
        // A read's buffer is copied in too (it must be readable), and out after the transfer.
        KernelCase{"combined_read_into_a_read_only_page", {"rdwr-bad", "buf-ro-read"}, "rdwr EFAULT\n", {"read 0x68 00"}},
        KernelCase{"smbus_with_a_null_argument", {"smbus-bad", "arg-null"}, "smbus EFAULT\n", {}},
        KernelCase{"smbus_with_argument_8", {"smbus-bad", "arg-8"}, "smbus EFAULT\n", {}},
        KernelCase{"smbus_without_data", {"smbus-bad", "data-null"}, "smbus EINVAL\n", {}},
        // A byte read does not copy its data in; the command runs, then the copy out fails.
        KernelCase{"smbus_read_into_8", {"smbus-bad", "data-8"}, "smbus EFAULT\n", {"write 0x68 0e", "+read 0x68 1c"}},
        KernelCase{"smbus_read_into_a_read_only_page", {"smbus-bad", "data-ro"}, "smbus EFAULT\n",
                   {"write 0x68 0e", "+read 0x68 1c"}},
        // The program's own constant data: readable, not writable, RELRO included.
        KernelCase{"write_from_constant_data", {"write-at", "rodata", "1"}, "write 1\n", {"write 0x68 0e"}},
        KernelCase{"read_into_constant_data", {"write", "0e", "read-at", "rodata", "1"}, "write 1\nread EFAULT\n",
                   {"write 0x68 0e", "read 0x68 1c"}},
        KernelCase{"read_into_relocated_constants", {"write", "0e", "read-at", "relro", "1"}, "write 1\nread EFAULT\n",
                   {"write 0x68 0e", "read 0x68 1c"}},
        KernelCase{"smbus_read_into_relocated_constants", {"smbus-bad", "data-relro"}, "smbus EFAULT\n",
                   {"write 0x68 0e", "+read 0x68 1c"}},
        // Buffers that start in good memory (the stack, the program's data) and run past its end.
        KernelCase{"write_from_across_the_stack_end", {"write-at", "stack-end", "2"}, "write EFAULT\n", {}},
        KernelCase{"read_into_across_the_stack_end", {"write", "0e", "read-at", "stack-end", "2"},
                   "write 1\nread EFAULT\n", {"write 0x68 0e", "read 0x68 1c 88"}},
        KernelCase{"write_from_across_the_data_end", {"write-at", "data-end", "8192"}, "write EFAULT\n", {}},
        // Pages of the stack and the data that the program itself made read-only.
        KernelCase{"read_into_a_stack_page_made_read_only", {"write", "0e", "read-protected", "stack"},
                   "write 1\nread EFAULT\n", {"write 0x68 0e", "read 0x68 1c"}},
        KernelCase{"read_into_a_data_page_made_read_only", {"write", "0e", "read-protected", "data"},
                   "write 1\nread EFAULT\n", {"write 0x68 0e", "read 0x68 1c"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Settings, BoardKernel,
    ::testing::Values(
        KernelCase{"ten_bit_addressing_is_accepted_and_widens_the_bind",
                   {"tenbit", "1", "bind", "0x3ff", "write", "0e", "tenbit", "0", "bind", "0x3ff", "bind", "0x68"},
                   "tenbit ok\nbind ok\nwrite EINVAL\ntenbit ok\nbind EINVAL\nbind ok\n",
                   {"bind 0x3ff", "bind 0x3ff EINVAL", "bind 0x68"}},
        KernelCase{"retries_and_timeout_up_to_int_max", {"retries", "2147483647", "timeout", "2147483647", "retries", "0"},
                   "retries ok\ntimeout ok\nretries ok\n", {}},
        KernelCase{"retries_above_int_max", {"retries", "2147483648"}, "retries EINVAL\n", {}},
        KernelCase{"timeout_above_int_max", {"timeout", "0xffffffff"}, "timeout EINVAL\n", {}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

struct LongRead {
    const char *name;
    const char *at;
    int count;
};

std::ostream &operator<<(std::ostream &out, const LongRead &c) { return out << c.name; }

class BoardLongRead : public Board, public ::testing::WithParamInterface<LongRead> {};

// A long read goes through a buffer of the board's as a short one does: the message is on the bus,
// then the copy out fails, as in the kernel.
TEST_P(BoardLongRead, FailsAfterItsMessage)
{
    const LongRead &c = GetParam();
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "read-at", c.at, std::to_string(c.count)});
    if (r.out.find("next page taken\n") != std::string::npos) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.out, "open ok\nbind ok\nread EFAULT\n");
    const auto events = trace();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].rfind("read 0x68 ", 0), 0u);
    EXPECT_EQ(testsupport::count(events[2], " "), 1 + c.count);  // after "read" and before each byte
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardLongRead,
                         ::testing::Values(LongRead{"into_a_read_only_page", "ro", 300},
                                           LongRead{"across_the_data_end", "data-end", 8192}),
                         [](const ::testing::TestParamInfo<LongRead> &param) { return std::string(param.param.name); });

// The kernel copies a read out only after its message, so a buffer that another thread unmaps while
// the message is on a slow bus gives EFAULT, never a fault inside the call.
TEST_F(Board, ReadIntoABufferUnmappedDuringASlowMessageGivesEfault)
{
    for (const char *count : {"2", "300"}) {
        const auto r = run({"--fault", "slow=200"},
                           {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "read-unmapped", "50", count});
        EXPECT_EQ(r.signal, 0) << count;
        EXPECT_EQ(r.out, "open ok\nbind ok\nread EFAULT\n") << count;
    }
}

struct ParityCase {
    const char *name;
    std::vector<std::string> commands;  // DEV: the device, /dev/i2c-1 on the board, /dev/null in the control
    std::string output;
    // The control makes an ioctl that qemu-user does not translate and answers ENOSYS for itself, so
    // under the emulator it shows the emulator's answer, not the kernel's.
    bool control_needs_untranslated_ioctl = false;
};

std::ostream &operator<<(std::ostream &out, const ParityCase &c) { return out << c.name; }

class DeviceParity : public Board, public ::testing::WithParamInterface<ParityCase> {};

std::vector<std::string> on_device(std::vector<std::string> commands, const std::string &device)
{
    for (std::string &command : commands) {
        if (command == "DEV") command = device;
    }
    return commands;
}

// What the kernel answers for any character device before its driver sees the call: the board for
// its bus, and the host's kernel for /dev/null in the control run without the board.
TEST_P(DeviceParity, AnswersAsTheKernelDoesForADevice)
{
    const ParityCase &c = GetParam();
    std::vector<std::string> control{probe_path("board_probe")};
    const auto control_commands = on_device(c.commands, "/dev/null");
    control.insert(control.end(), control_commands.begin(), control_commands.end());
    if (!(c.control_needs_untranslated_ioctl && testsupport::target_is_emulated())) {
        EXPECT_EQ(testsupport::run(control).out, c.output) << "without the board";
    }
    EXPECT_EQ(probe(on_device(c.commands, "/dev/i2c-1")).out, c.output) << "on the board";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceParity,
    ::testing::Values(ParityCase{"write_on_read_only", {"open-mode", "rdonly", "DEV", "write", "0e"}, "open ok\nwrite EBADF\n"},
                      ParityCase{"read_on_write_only", {"open-mode", "wronly", "DEV", "read", "1"}, "open ok\nread EBADF\n"},
                      ParityCase{"as_a_directory", {"open-mode", "rdwr,directory", "DEV"}, "open ENOTDIR\n"},
                      ParityCase{"created_exclusively", {"open-mode", "rdwr,creat,excl", "DEV"}, "open EEXIST\n"},
                      ParityCase{"ioctl_on_a_path_descriptor", {"open-mode", "path", "DEV", "funcs"}, "open ok\nfuncs EBADF\n", true},
                      ParityCase{"read_on_a_path_descriptor", {"open-mode", "path", "DEV", "read", "1"}, "open ok\nread EBADF\n"}),
    [](const ::testing::TestParamInfo<ParityCase> &param) { return std::string(param.param.name); });

struct PathCase {
    const char *name;
    std::vector<std::string> commands;
    std::string output;
};

std::ostream &operator<<(std::ostream &out, const PathCase &c) { return out << c.name; }

class BusPath : public Board, public ::testing::WithParamInterface<PathCase> {};

// The bus is the file i2c-1 in /dev however the path reaches it; /dev/i2c/1 does not exist on
// Raspbian, where udev makes only /dev/i2c-1.
TEST_P(BusPath, IsTheDeviceTheNameResolvesTo)
{
    const PathCase &c = GetParam();
    EXPECT_EQ(probe(c.commands).out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusPath,
    ::testing::Values(PathCase{"double_slash", {"open", "//dev/i2c-1", "bind", "0x68"}, "open ok\nbind ok\n"},
                      PathCase{"dot_and_dot_dot", {"open", "/dev/./../dev/i2c-1", "bind", "0x68"}, "open ok\nbind ok\n"},
                      PathCase{"relative_from_the_root", {"chdir", "/", "open", "dev/i2c-1", "bind", "0x68"}, "open ok\nbind ok\n"},
                      PathCase{"relative_from_dev", {"chdir", "/dev", "open", "i2c-1", "bind", "0x68"}, "open ok\nbind ok\n"},
                      PathCase{"the_udev_directory_is_not_there", {"open", "/dev/i2c/1"}, "open ENOENT\n"},
                      PathCase{"another_directory", {"open", "/tmp/i2c-1"}, "open ENOENT\n"}),
    [](const ::testing::TestParamInfo<PathCase> &param) { return std::string(param.param.name); });

// I2C_RDWR of count messages that each set the clock's register pointer, and their trace.
std::vector<std::string> pointer_writes(int count)
{
    std::vector<std::string> commands{"rdwr"};
    for (int i = 0; i < count; ++i) commands.push_back("w:68:0e");
    return commands;
}

Lines traced_pointer_writes(int count)
{
    Lines events{"write 0x68 0e"};
    for (int i = 1; i < count; ++i) events.push_back("+write 0x68 0e");
    return events;
}

// i2c-dev's limits: at most 42 messages in one I2C_RDWR, at most 8192 bytes in each.
INSTANTIATE_TEST_SUITE_P(
    Limits, BoardKernel,
    ::testing::Values(
        KernelCase{"combined_of_42_messages", pointer_writes(42), "rdwr 42\n", traced_pointer_writes(42)},
        KernelCase{"combined_of_43_messages", pointer_writes(43), "rdwr EINVAL\n", {}},
        KernelCase{"combined_message_of_8193_bytes", {"rdwr", "r:68:8193"}, "rdwr EINVAL\n", {}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(Board, ReadAndWriteAreCutTo8192BytesAndACombinedMessageMayHoldThem)
{
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x68", "write-long", "9000", "read", "9000", "rdwr", "r:68:8192"});
    const auto lines = testsupport::split_lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out.substr(0, 200);
    EXPECT_EQ(lines[2], "write 8192");
    EXPECT_EQ(lines[3].substr(0, 10), "read 8192:");
    EXPECT_EQ(lines[4], "rdwr 1");
    EXPECT_EQ(lines[5].substr(0, 15), "rdwr-read 8192:");
    const auto events = trace();
    ASSERT_EQ(events.size(), 5u);
    // "write 0x68" and 8192 bytes of three characters each.
    EXPECT_EQ(events[2].size(), std::string("write 0x68").size() + 3 * 8192);
    EXPECT_EQ(events[3].size(), std::string("read 0x68").size() + 3 * 8192);
}

// Copies of the bus descriptor, each made, then bound through the original and used through the copy
// ("swap" makes the copy the descriptor in use), the original closed meanwhile.
INSTANTIATE_TEST_SUITE_P(
    Copies, BoardKernel,
    ::testing::Values(
        KernelCase{"dup_shares_the_bound_address", {"dup", "bind", "0x48", "swap", "write", "01", "read", "2", "bind", "0x68"},
                   "dup ok\nbind ok\nwrite 1\nread 2: 85 83\nbind ok\n", {"bind 0x48", "write 0x48 01", "read 0x48 85 83", "bind 0x68"}},
        KernelCase{"dup2_onto_a_chosen_number", {"dup2", "9", "close", "swap"}, "dup2 ok\nclose ok\n", {"close"}},
        KernelCase{"dup3", {"dup3", "9", "close", "swap"}, "dup3 ok\nclose ok\n", {"close"}},
        KernelCase{"fcntl_dupfd", {"dupfd", "20", "close", "swap"}, "dupfd ok\nclose ok\n", {"close"}},
        KernelCase{"fcntl_dupfd_cloexec", {"dupfd-cloexec", "20", "close", "swap"}, "dupfd-cloexec ok\nclose ok\n", {"close"}},
        // dup2 onto the bus replaces it: the old number is then the copy of another bus descriptor.
        KernelCase{"dup2_onto_another_bus_descriptor",
                   {"dup", "swap", "open", "/dev/i2c-1", "bind", "0x48", "dup2", "3", "swap", "write", "01", "read", "2",
                    "bind", "0x68"},
                   "dup ok\nopen ok\nbind ok\ndup2 ok\nwrite 1\nread 2: 85 83\nbind ok\n",
                   {"open /dev/i2c-1", "bind 0x48", "write 0x48 01", "read 0x48 85 83", "bind 0x68"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Descriptors closed many at once: the bus among them is closed as close() closes it, a plain file may
// take its number, and the board's own state and trace files stay (the trace goes on).
INSTANTIATE_TEST_SUITE_P(
    Ranges, BoardKernel,
    ::testing::Values(
        // The kernel closes the bus and reuses its number; the board is not asked, so no close is traced.
        KernelCase{"closefrom_closes_the_bus", {"closefrom", "plain-at-bus", "open", "/dev/i2c-1", "bind", "0x68"},
                   "closefrom ok\nplain at-bus file\nopen ok\nbind ok\n", {"open /dev/i2c-1", "bind 0x68"}},
        KernelCase{"close_range_cloexec_keeps_the_bus", {"close-range-cloexec"}, "close-range 0\n", {}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// i2c-dev copies every buffer in before a combined transfer: a write sends what its buffer held when
// the call began, even when an earlier read of the same transfer delivers into it.
INSTANTIATE_TEST_SUITE_P(
    CopyIn, BoardKernel,
    // The Pi's controller reads only in the last message: a write after a read is refused whole.
    ::testing::Values(KernelCase{"write_after_a_read_is_refused_by_the_controller", {"rdwr-overlap"}, "rdwr EOPNOTSUPP\n", {}},
                      KernelCase{"read_before_the_last_message_is_refused_by_the_controller",
                                 {"rdwr", "w:68:0e", "r:68:1", "r:68:1"}, "rdwr EOPNOTSUPP\n", {}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

struct ExecCase {
    const char *name;
    std::vector<std::string> commands;  // PLAIN: a plain file in the test's directory
    std::string output;
    Lines events;
    std::string plain = "";  // what PLAIN holds at the end, when it was used
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ExecCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardExec : public Board, public ::testing::WithParamInterface<ExecCase> {};

// "exec" starts the probe again on the same descriptor number ("use"), with the commands after it.
TEST_P(BoardExec, HandsTheBusOnUnlessItIsCloseOnExec)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "under qemu-user without binfmt_misc an emulated program cannot exec another one";
    }
    const ExecCase &c = GetParam();
    std::vector<std::string> commands = c.commands;
    for (auto &word : commands) {
        if (word == "PLAIN") word = dir.file("plain");
    }
    const auto r = probe(commands);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(trace(), c.events);
    if (!c.plain.empty()) {
        EXPECT_EQ(testsupport::read_file(dir.file("plain")), c.plain);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardExec,
    ::testing::Values(
        ExecCase{"inherited_with_its_address", {"open", "/dev/i2c-1", "bind", "0x68", "exec", "write", "0f", "read", "1", "close"},
                 "open ok\nbind ok\nwrite 1\nread 1: 88\nclose ok\n",
                 {"open /dev/i2c-1", "bind 0x68", "write 0x68 0f", "read 0x68 88", "close"}},
        ExecCase{"inherited_twice", {"open", "/dev/i2c-1", "bind", "0x48", "exec", "exec", "write", "01", "read", "2"},
                 "open ok\nbind ok\nwrite 1\nread 2: 85 83\n",
                 {"open /dev/i2c-1", "bind 0x48", "write 0x48 01", "read 0x48 85 83"}},
        ExecCase{"a_dup_stays_shared", {"open", "/dev/i2c-1", "dup", "exec", "bind", "0x48", "swap", "write", "01", "read", "2"},
                 "open ok\ndup ok\nbind ok\nwrite 1\nread 2: 85 83\n", {"open /dev/i2c-1", "bind 0x48", "write 0x48 01", "read 0x48 85 83"}},
        ExecCase{"opened_close_on_exec", {"open-cloexec", "/dev/i2c-1", "bind", "0x68", "exec", "write", "0f"}, "open ok\nbind ok\nwrite EBADF\n",
                 {"open /dev/i2c-1", "bind 0x68"}},
        ExecCase{"made_close_on_exec", {"open", "/dev/i2c-1", "bind", "0x68", "cloexec", "exec", "write", "0f"}, "open ok\nbind ok\nwrite EBADF\n",
                 {"open /dev/i2c-1", "bind 0x68"}},
        ExecCase{"made_close_on_exec_by_fioclex", {"open", "/dev/i2c-1", "bind", "0x68", "fioclex", "exec", "write", "0f"},
                 "open ok\nbind ok\nfioclex 0\nwrite EBADF\n", {"open /dev/i2c-1", "bind 0x68"}},
        ExecCase{"made_close_on_exec_by_close_range", {"open", "/dev/i2c-1", "bind", "0x68", "close-range-cloexec", "exec", "write", "0f"},
                 "open ok\nbind ok\nclose-range 0\nwrite EBADF\n", {"open /dev/i2c-1", "bind 0x68"}},
        // Closed behind the board's back and the number reused by a plain file: that file is no bus.
        ExecCase{"replaced_by_a_plain_file", {"open", "/dev/i2c-1", "bind", "0x68", "exec", "raw-replace", "PLAIN", "exec", "write", "0f"},
                 "open ok\nbind ok\nreplaced ok\nwrite 1\n", {"open /dev/i2c-1", "bind 0x68"}, "\x0f"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace boardtest
