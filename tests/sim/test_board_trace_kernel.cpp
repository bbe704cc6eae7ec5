// The trace in the kernel's format (--trace-format ftrace): for each kind of access, the lines that the
// kernel's i2c and smbus tracepoints write on a Pi, as measured on Debian 12's kernel (the SMBus events
// around the emulation's I2C messages, the flags that i2c-dev and the emulation give those messages,
// "%*phD" bytes cut at 64, the errno of a failure). The board's own events (open, bind, close) have no
// tracepoint and are not written. Each case runs on a register chip at 0x50 whose register r holds r.
#include "board_test_support.h"

#include <fstream>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

class BoardTraceKernel : public Board {
protected:
    std::string image = dir.file("identity.bin");

    void SetUp() override
    {
        std::ofstream out(image, std::ios::binary);
        for (int r = 0; r < 256; ++r) out.put(static_cast<char>(r));
    }
    // board_probe on the bus with the chip at 0x50, after the open and bind.
    testsupport::RunResult probe_chip(const std::string &address, const std::vector<std::string> &commands,
                                      std::vector<std::string> options = {}) const
    {
        std::vector<std::string> all{"open", "/dev/i2c-1", "bind", address};
        all.insert(all.end(), commands.begin(), commands.end());
        all.push_back("close");
        options.insert(options.end(), {"--trace-format", "ftrace", "--chip", "0x50=" + image});
        return probe(all, options);
    }
};

// A hex string of count bytes counting up from 0: "000102...".
std::string counting_bytes(int count)
{
    std::string hex;
    for (int i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", i);
        hex += pair;
    }
    return hex;
}

// "[00-01-...-3f]": the first 64 of them, as %*phD prints a longer buffer.
std::string first_64_counting(void)
{
    std::string text = "[";
    for (int i = 0; i < 64; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : "-%02x", i);
        text += pair;
    }
    return text + "]";
}

struct KernelTraceCase {
    const char *name;
    const char *address;
    std::vector<std::string> commands;
    std::vector<std::string> options;
    Lines lines;
};

const std::vector<KernelTraceCase> &kernel_trace_cases(void)
{
    static const std::vector<KernelTraceCase> cases = {
        {"write() is one message without flags", "0x50", {"write", "0e1c"}, {},
         {"i2c_write: i2c-1 #0 a=050 f=0000 l=2 [0e-1c]", "i2c_result: i2c-1 n=1 ret=1"}},
        {"read() is one message with I2C_M_RD, its reply after it", "0x50", {"write", "10", "read", "3"}, {},
         {"i2c_write: i2c-1 #0 a=050 f=0000 l=1 [10]", "i2c_result: i2c-1 n=1 ret=1",
          "i2c_read: i2c-1 #0 a=050 f=0001 l=3", "i2c_reply: i2c-1 #0 a=050 f=0001 l=3 [10-11-12]",
          "i2c_result: i2c-1 n=1 ret=1"}},
        {"I2C_RDWR: every message first, DMA-safe copies, then the reply", "0x50", {"rdwr", "w:50:08", "r:50:4"}, {},
         {"i2c_write: i2c-1 #0 a=050 f=0200 l=1 [08]", "i2c_read: i2c-1 #1 a=050 f=0201 l=4",
          "i2c_reply: i2c-1 #1 a=050 f=0201 l=4 [08-09-0a-0b]", "i2c_result: i2c-1 n=2 ret=2"}},
        {"I2C_RDWR that reads before its last message: refused by the Pi's driver inside the transfer", "0x50",
         {"rdwr", "r:50:1", "w:50:00"}, {},
         {"i2c_read: i2c-1 #0 a=050 f=0201 l=1", "i2c_write: i2c-1 #1 a=050 f=0200 l=1 [00]",
          "i2c_result: i2c-1 n=2 ret=-95"}},
        {"a write longer than 64 bytes shows its first 64", "0x50", {"write", counting_bytes(70)}, {},
         {"i2c_write: i2c-1 #0 a=050 f=0000 l=70 " + first_64_counting(), "i2c_result: i2c-1 n=1 ret=1"}},
        {"SMBus quick write", "0x50", {"quick-write"}, {},
         {"smbus_write: i2c-1 a=050 f=0000 c=0 QUICK l=0 []", "i2c_write: i2c-1 #0 a=050 f=0000 l=0 []",
          "i2c_result: i2c-1 n=1 ret=1", "smbus_result: i2c-1 a=050 f=0000 c=0 QUICK wr res=0"}},
        {"SMBus quick read", "0x50", {"quick-read"}, {},
         {"smbus_read: i2c-1 a=050 f=0000 c=0 QUICK", "i2c_read: i2c-1 #0 a=050 f=0001 l=0",
          "i2c_reply: i2c-1 #0 a=050 f=0001 l=0 []", "i2c_result: i2c-1 n=1 ret=1",
          "smbus_reply: i2c-1 a=050 f=0000 c=0 QUICK l=0 []", "smbus_result: i2c-1 a=050 f=0000 c=0 QUICK rd res=0"}},
        {"SMBus receive byte", "0x50", {"write", "20", "byte-read"}, {},
         {"i2c_write: i2c-1 #0 a=050 f=0000 l=1 [20]", "i2c_result: i2c-1 n=1 ret=1",
          "smbus_read: i2c-1 a=050 f=0000 c=0 BYTE", "i2c_read: i2c-1 #0 a=050 f=0001 l=1",
          "i2c_reply: i2c-1 #0 a=050 f=0001 l=1 [20]", "i2c_result: i2c-1 n=1 ret=1",
          "smbus_reply: i2c-1 a=050 f=0000 c=0 BYTE l=1 [20]", "smbus_result: i2c-1 a=050 f=0000 c=0 BYTE rd res=0"}},
        {"SMBus read byte data", "0x50", {"byte-data-read", "0x2a"}, {},
         {"smbus_read: i2c-1 a=050 f=0000 c=2a BYTE_DATA", "i2c_write: i2c-1 #0 a=050 f=0000 l=1 [2a]",
          "i2c_read: i2c-1 #1 a=050 f=0001 l=1", "i2c_reply: i2c-1 #1 a=050 f=0001 l=1 [2a]",
          "i2c_result: i2c-1 n=2 ret=2", "smbus_reply: i2c-1 a=050 f=0000 c=2a BYTE_DATA l=1 [2a]",
          "smbus_result: i2c-1 a=050 f=0000 c=2a BYTE_DATA rd res=0"}},
        {"SMBus read word data, low byte first", "0x50", {"word-read", "0x30"}, {},
         {"smbus_read: i2c-1 a=050 f=0000 c=30 WORD_DATA", "i2c_write: i2c-1 #0 a=050 f=0000 l=1 [30]",
          "i2c_read: i2c-1 #1 a=050 f=0001 l=2", "i2c_reply: i2c-1 #1 a=050 f=0001 l=2 [30-31]",
          "i2c_result: i2c-1 n=2 ret=2", "smbus_reply: i2c-1 a=050 f=0000 c=30 WORD_DATA l=2 [30-31]",
          "smbus_result: i2c-1 a=050 f=0000 c=30 WORD_DATA rd res=0"}},
        {"SMBus write word data", "0x50", {"word-write", "0x21", "0x1234"}, {},
         {"smbus_write: i2c-1 a=050 f=0000 c=21 WORD_DATA l=2 [34-12]", "i2c_write: i2c-1 #0 a=050 f=0000 l=3 [21-34-12]",
          "i2c_result: i2c-1 n=1 ret=1", "smbus_result: i2c-1 a=050 f=0000 c=21 WORD_DATA wr res=0"}},
        {"SMBus block write: the count byte in both events", "0x50", {"block-write", "0x28", "0102"}, {},
         {"smbus_write: i2c-1 a=050 f=0000 c=28 BLOCK_DATA l=3 [02-01-02]",
          "i2c_write: i2c-1 #0 a=050 f=0200 l=4 [28-02-01-02]", "i2c_result: i2c-1 n=1 ret=1",
          "smbus_result: i2c-1 a=050 f=0000 c=28 BLOCK_DATA wr res=0"}},
        {"I2C block read: the read in a DMA-safe buffer, the reply with its count", "0x50", {"i2c-block-read", "0x10", "4"},
         {},
         {"smbus_read: i2c-1 a=050 f=0000 c=10 I2C_BLOCK_DATA", "i2c_write: i2c-1 #0 a=050 f=0000 l=1 [10]",
          "i2c_read: i2c-1 #1 a=050 f=0201 l=4", "i2c_reply: i2c-1 #1 a=050 f=0201 l=4 [10-11-12-13]",
          "i2c_result: i2c-1 n=2 ret=2", "smbus_reply: i2c-1 a=050 f=0000 c=10 I2C_BLOCK_DATA l=5 [04-10-11-12-13]",
          "smbus_result: i2c-1 a=050 f=0000 c=10 I2C_BLOCK_DATA rd res=0"}},
        {"PEC: the client's flag on every message, a byte more read, a bad CRC EBADMSG", "0x50",
         {"pec", "1", "byte-data-read", "0x10"}, {},
         {"smbus_read: i2c-1 a=050 f=0004 c=10 BYTE_DATA", "i2c_write: i2c-1 #0 a=050 f=0004 l=1 [10]",
          "i2c_read: i2c-1 #1 a=050 f=0005 l=2", "i2c_reply: i2c-1 #1 a=050 f=0005 l=2 [10-11]",
          "i2c_result: i2c-1 n=2 ret=2", "smbus_result: i2c-1 a=050 f=0004 c=10 BYTE_DATA rd res=-74"}},
        {"a missing acknowledge: every message asked for, no reply, EREMOTEIO", "0x20", {"byte-data-read", "0"}, {},
         {"smbus_read: i2c-1 a=020 f=0000 c=0 BYTE_DATA", "i2c_write: i2c-1 #0 a=020 f=0000 l=1 [00]",
          "i2c_read: i2c-1 #1 a=020 f=0001 l=1", "i2c_result: i2c-1 n=2 ret=-121",
          "smbus_result: i2c-1 a=020 f=0000 c=0 BYTE_DATA rd res=-121"}},
        {"a bus that times out: ETIMEDOUT", "0x50", {"write", "00"}, {"--fault", "timeout=5"},
         {"i2c_write: i2c-1 #0 a=050 f=0000 l=1 [00]", "i2c_result: i2c-1 n=1 ret=-110"}},
    };
    return cases;
}

TEST_F(BoardTraceKernel, EachAccessTracesAsTheKernelsTracepoints)
{
    for (const KernelTraceCase &c : kernel_trace_cases()) {
        SCOPED_TRACE(c.name);
        const auto r = probe_chip(c.address, c.commands, c.options);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(trace_lines(), c.lines);
    }
}

// The same program's results with either format: the trace only looks on.
TEST_F(BoardTraceKernel, TheFormatChangesNoResult)
{
    const std::vector<std::string> commands{"write", "10", "read", "2", "byte-data-read", "0x11", "rdwr", "w:50:00", "r:50:2"};
    const auto kernel = probe_chip("0x50", commands);
    std::vector<std::string> all{"open", "/dev/i2c-1", "bind", "0x50"};
    all.insert(all.end(), commands.begin(), commands.end());
    all.push_back("close");
    const auto board = probe(all, {"--chip", "0x50=" + image});
    EXPECT_EQ(kernel.status, 0);
    EXPECT_EQ(kernel.out, board.out);
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x50", "write 0x50 10", "read 0x50 10 11", "write 0x50 11",
                              "+read 0x50 11", "write 0x50 00", "+read 0x50 00 01", "close"}));
}

// The event name of a line ("smbus_read: i2c-1 ..." -> "smbus_read") and its address field ("a=068").
std::string event_of(const std::string &line)
{
    return line.substr(0, line.find(':'));
}
std::string address_of(const std::string &line)
{
    const auto at = line.find(" a=");
    return at == std::string::npos ? "" : line.substr(at + 1, 5);
}

// Clients that run SMBus reads at once, in threads of one process (each its own client, as with the
// kernel): every command's events stay together as the kernel writes them under its bus lock, the
// smbus events around the I2C messages of that same command, never another client's line inside.
TEST_F(BoardTraceKernel, EachSmbusCommandsEventsStayTogetherWhileOthersUseTheBus)
{
    const auto r = testsupport::run(testsupport::boardsim({"--state", state, "--trace", trace_file, "--trace-format", "ftrace"},
                                                          {probe_path("clients_probe"), "8", "2000"}));
    ASSERT_EQ(r.out, "answers 16000 wrong 0 failed 0\n") << r.err;
    const Lines expected_events{"smbus_read", "i2c_write", "i2c_read", "i2c_reply", "i2c_result", "smbus_reply", "smbus_result"};
    const Lines lines = trace_lines();
    ASSERT_EQ(lines.size(), 16000 * expected_events.size());
    std::size_t broken = 0;
    for (std::size_t first = 0; first < lines.size(); first += expected_events.size()) {
        const std::string address = address_of(lines[first]);
        for (std::size_t k = 0; k < expected_events.size(); ++k) {
            const std::string &line = lines[first + k];
            const bool own = event_of(line) == expected_events[k] && (k == 4 || address_of(line) == address);
            if (!own && broken++ == 0) ADD_FAILURE() << "command at line " << first + 1 << " broken by: " << line;
        }
    }
    EXPECT_EQ(broken, 0U);
}

// The option's refusals: an unknown format, and a format without a trace to write.
TEST_F(BoardTraceKernel, TheLauncherRefusesAFormatItCannotWrite)
{
    const struct {
        std::vector<std::string> options;
        std::string message;
    } refusals[] = {
        {{"--trace", trace_file, "--trace-format", "json"}, "boardsim: --trace-format: bad format 'json' (board or ftrace)\n"},
        {{"--trace-format", "ftrace"}, "boardsim: --trace-format: needs --trace FILE\n"},
    };
    for (const auto &refusal : refusals) {
        std::vector<std::string> options = refusal.options;
        options.insert(options.begin(), {"--state", state});
        const auto r = testsupport::run(testsupport::boardsim(options, {"/bin/true"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, refusal.message.size()), refusal.message);
    }
}

}  // namespace
}  // namespace boardtest
