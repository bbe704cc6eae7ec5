// Every C library entry a program may reach the board through: the open variants, fortified builds,
// C++ streams, and no heap use of the preload's own (checked under valgrind).
#include "board_test_support.h"

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

// The parameter is the word the probe takes as its open command, so one test body runs once for
// each variant in the list below.
class BoardOpenEntry : public Board, public ::testing::WithParamInterface<const char *> {};

TEST_P(BoardOpenEntry, ReachesTheBus)
{
    // Writing 0f sets the clock chip's register pointer, and the one byte read there is 88. The
    // trace says open /dev/i2c-1 for each variant, so neither output nor trace may depend on the
    // entry used.
    const auto r = probe({GetParam(), "/dev/i2c-1", "bind", "0x68", "write", "0f", "read", "1", "close"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 88\nclose ok\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 0f", "read 0x68 88", "close"}));
}

INSTANTIATE_TEST_SUITE_P(Entries, BoardOpenEntry, ::testing::Values("open", "open64", "openat", "openat64", "fopen", "fopen64"));

TEST_F(Board, FortifiedBuildReachesTheBusAndTheIssue)
{
    for (const char *how : {"open", "openat"}) {
        SCOPED_TRACE(how);
        const auto r = run({"--virtual-time"}, {probe_path("board_probe_fortified"), how, "2"});  // 2 is O_RDWR
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "read 2: 1c 88\nissue 8: Raspbian\n");
        EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 0e", "read 0x68 1c 88", "close"}));
    }
    // The probe must really go through the fortified entries, else this test proves nothing.
    const auto symbols = testsupport::run({"/bin/sh", "-c", "nm -D --undefined-only '" + probe_path("board_probe_fortified") + "'"});
    // With 64-bit file offsets on a 32-bit C library (Debian 13's armhf) the headers name the 64 ones.
#ifdef __USE_FILE_OFFSET64
    const std::string open_entry = "__open64_2", openat_entry = "__openat64_2";
#else
    const std::string open_entry = "__open_2", openat_entry = "__openat_2";
#endif
    if (symbols.status == 0) {
        EXPECT_NE(symbols.out.find(open_entry + "@"), std::string::npos) << symbols.out;
        EXPECT_NE(symbols.out.find(openat_entry + "@"), std::string::npos) << symbols.out;
        EXPECT_NE(symbols.out.find("__read_chk"), std::string::npos) << symbols.out;
    }
}

TEST_F(Board, CppStreamsReachTheIssueAndTheBus)
{
    // No address is bound before the stream writes, so the byte 06 goes to address 0, which the
    // trace shows as 0x00.
    const auto r = run({"--virtual-time"}, {probe_path("board_probe_fstream")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "issue: Raspbian GNU/Linux 12 \\n \\l\nbus: written\nbus: closed\n");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "write 0x00 06", "close"}));
}

TEST_F(Board, PreloadMakesNoHeapAllocation)
{
    if (testsupport::address_sanitizer_build()) GTEST_SKIP() << "valgrind cannot run AddressSanitizer programs; the sanitizer checks them instead";
    if (!have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed (scripts/deps installs it)";
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "valgrind cannot run the emulated target's programs";
    const auto r = run({"--virtual-time", "--sigint-at", "3"},
                       {"valgrind", "--error-exitcode=9", testsupport::bin_path("rtc_monitor")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Valgrind counts the whole process, so this holds only while the monitor allocates nothing
    // either; one allocation on either side changes the line.
    EXPECT_NE(r.err.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Handler:Program stop"), std::string::npos);
    EXPECT_EQ(trace().back(), "close");
}

}  // namespace
}  // namespace boardtest
