// --chip ADDR[=FILE]: a plain register chip placed on the board, reached by every kind of access the
// board runs, loaded from a binary image or an i2cdump text, under the faults, kept in the state file,
// and refused before anything runs when its address or file cannot be used. Also the general call and
// SMBus PEC, which a register chip with known contents makes visible.
#include "board_test_support.h"
#include "register_dump.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;
using registerdump::Registers;

const Registers regs = registerdump::pattern();

std::string h(unsigned reg)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", regs[reg & 0xff]);
    return text;
}

enum class Source { binary, dump_text };

class RegisterChipBoard : public Board {
protected:
    // The pattern as a FILE of the given kind.
    std::string contents_file(Source source, const std::string &name = "chip") const
    {
        const std::string path = dir.file(name);
        testsupport::write_file(path, source == Source::binary ? registerdump::binary(regs) : registerdump::dump_text(regs));
        return path;
    }
    std::vector<std::string> chip_at_0x50(Source source) const { return {"--chip", "0x50=" + contents_file(source)}; }
    testsupport::RunResult tool(std::vector<std::string> options, std::vector<std::string> command) const
    {
        if (have_program("/usr/sbin/" + command[0])) command[0] = "/usr/sbin/" + command[0];
        options.push_back("--virtual-time");
        return run(options, command);
    }
};

// The standard I2C tools on the board, where the host's tools can run there.
class RegisterChipTools : public RegisterChipBoard {
protected:
    void SetUp() override
    {
        if (!have_program("i2cdump")) GTEST_SKIP() << "i2c-tools is not installed (scripts/deps installs it)";
        if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's i2c-tools cannot load the emulated target's preload";
    }
};

struct AccessCase {
    const char *name;
    std::vector<std::string> commands;  // after open and bind 0x50
    std::string output;                 // after "open ok\nbind ok\n"
    Lines messages;                     // the trace after open and bind
};

void PrintTo(const AccessCase &c, std::ostream *os)
{
    *os << c.name;
}

class RegisterChipAccess : public RegisterChipBoard,
                           public ::testing::WithParamInterface<std::tuple<Source, AccessCase>> {};

TEST_P(RegisterChipAccess, AnswersAsAChipWithThoseRegisters)
{
    const auto &[source, c] = GetParam();
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x50"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    const auto r = probe(commands, chip_at_0x50(source));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output);
    const auto events = trace();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Lines(events.begin() + 2, events.end()), c.messages);
}

const AccessCase access_cases[] = {
    {"plain_write_then_read", {"write", "10aabb", "write", "10", "read", "3"}, "write 3\nwrite 1\nread 3: aa bb " + h(0x12) + "\n",
     {"write 0x50 10 aa bb", "write 0x50 10", "read 0x50 aa bb " + h(0x12)}},
    {"read_starts_at_the_power_on_pointer", {"read", "2"}, "read 2: " + h(0) + " " + h(1) + "\n", {"read 0x50 " + h(0) + " " + h(1)}},
    {"quick_write_is_acknowledged_and_changes_nothing", {"quick-write", "read", "1"}, "quick-write ok\nread 1: " + h(0) + "\n",
     {"write 0x50", "read 0x50 " + h(0)}},
    {"byte_read_goes_on_after_a_byte_data_read", {"byte-data-read", "0x40", "byte-read"},
     "byte-data-read " + h(0x40) + "\nbyte-read " + h(0x41) + "\n", {"write 0x50 40", "+read 0x50 " + h(0x40), "read 0x50 " + h(0x41)}},
    {"word_read_is_low_byte_first_and_wraps", {"word-read", "0xff"}, "word-read " + h(0) + h(0xff) + "\n",
     {"write 0x50 ff", "+read 0x50 " + h(0xff) + " " + h(0)}},
    {"word_write_is_low_byte_first", {"word-write", "0x30", "0xbeef", "byte-data-read", "0x30", "byte-data-read", "0x31"},
     "word-write ok\nbyte-data-read ef\nbyte-data-read be\n",
     {"write 0x50 30 ef be", "write 0x50 30", "+read 0x50 ef", "write 0x50 31", "+read 0x50 be"}},
    {"i2c_block_read_wraps", {"i2c-block-read", "0xfe", "4"}, "i2c-block-read 4: " + h(0xfe) + " " + h(0xff) + " " + h(0) + " " + h(1) + "\n",
     {"write 0x50 fe", "+read 0x50 " + h(0xfe) + " " + h(0xff) + " " + h(0) + " " + h(1)}},
    {"combined_transaction", {"rdwr", "w:50:80", "r:50:3"}, "rdwr 2\nrdwr-read 3: " + h(0x80) + " " + h(0x81) + " " + h(0x82) + "\n",
     {"write 0x50 80", "+read 0x50 " + h(0x80) + " " + h(0x81) + " " + h(0x82)}},
};

std::string source_and_case_name(const ::testing::TestParamInfo<std::tuple<Source, AccessCase>> &info)
{
    return std::string(std::get<0>(info.param) == Source::binary ? "binary_" : "dump_text_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegisterChipAccess,
                         ::testing::Combine(::testing::Values(Source::binary, Source::dump_text), ::testing::ValuesIn(access_cases)),
                         source_and_case_name);

struct FaultCase {
    const char *name;
    std::vector<std::string> faults;
    std::vector<std::string> commands;  // after open and bind 0x50
    std::string output;
    Lines lines;                        // with stamps, in virtual time
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class RegisterChipFault : public RegisterChipBoard, public ::testing::WithParamInterface<std::tuple<Source, FaultCase>> {};

TEST_P(RegisterChipFault, HoldsForThePlacedChipAsForTheBuiltInOnes)
{
    const auto &[source, c] = GetParam();
    std::vector<std::string> options = chip_at_0x50(source);
    for (const auto &fault : c.faults) options.insert(options.end(), {"--fault", fault});
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x50"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    const auto r = probe(commands, options);
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + c.output);
    const auto lines = trace_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), c.lines);
}

const FaultCase fault_cases[] = {
    {"absent", {"absent=0x50"}, {"byte-data-read", "0x10"}, "byte-data-read EREMOTEIO\n", {"0.000000 write 0x50 EREMOTEIO"}},
    {"absent_elsewhere", {"absent=0x51"}, {"byte-data-read", "0x10"}, "byte-data-read " + h(0x10) + "\n",
     {"0.000000 write 0x50 10", "0.000000 +read 0x50 " + h(0x10)}},
    {"nack_from_the_second_message", {"nack=0x50@2"}, {"write", "10", "read", "1"}, "write 1\nread EREMOTEIO\n",
     {"0.000000 write 0x50 10", "0.000000 read 0x50 EREMOTEIO"}},
    {"slow_bus_in_virtual_time", {"slow=250"}, {"byte-data-read", "0x10"}, "byte-data-read " + h(0x10) + "\n",
     {"0.250000 write 0x50 10", "0.500000 +read 0x50 " + h(0x10)}},
    {"timeout", {"timeout=35"}, {"read", "1", "read", "1"}, "read ETIMEDOUT\nread ETIMEDOUT\n",
     {"0.035000 read 0x50 ETIMEDOUT", "0.070000 read 0x50 ETIMEDOUT"}},
};

std::string source_and_fault_name(const ::testing::TestParamInfo<std::tuple<Source, FaultCase>> &info)
{
    return std::string(std::get<0>(info.param) == Source::binary ? "binary_" : "dump_text_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Faults, RegisterChipFault,
                         ::testing::Combine(::testing::Values(Source::binary, Source::dump_text), ::testing::ValuesIn(fault_cases)),
                         source_and_fault_name);

TEST_F(RegisterChipBoard, ContentsAreKeptInTheStateAcrossRunsAndAnotherFileReplacesThem)
{
    const std::vector<std::string> read_0x10{"open", "/dev/i2c-1", "bind", "0x50", "byte-data-read", "0x10"};
    ASSERT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x50", "write", "1099"}, chip_at_0x50(Source::binary)).status, 0);
    EXPECT_EQ(probe(read_0x10, {"--chip", "0x50"}).out, "open ok\nbind ok\nbyte-data-read 99\n");
    // A run that places no chip there: nothing answers, and the contents wait in the state.
    EXPECT_EQ(probe(read_0x10).out, "open ok\nbind ok\nbyte-data-read EREMOTEIO\n");
    EXPECT_EQ(probe(read_0x10, {"--chip", "0x50"}).out, "open ok\nbind ok\nbyte-data-read 99\n");
    EXPECT_EQ(probe(read_0x10, {"--chip", "0x50=" + contents_file(Source::dump_text, "again")}).out,
              "open ok\nbind ok\nbyte-data-read " + h(0x10) + "\n");
    // --reset starts from a board whose chips hold zeros.
    EXPECT_EQ(probe(read_0x10, {"--reset", "--chip", "0x50"}).out, "open ok\nbind ok\nbyte-data-read 00\n");
}

TEST_F(RegisterChipBoard, TwoChipsKeepTheirOwnRegistersAndPointers)
{
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x08", "write", "2001", "bind", "0x77", "write", "2002", "bind", "0x08",
                          "write", "20", "read", "1", "bind", "0x77", "read", "1"},
                         {"--chip", "0x08", "--chip", "0x77=" + contents_file(Source::binary)});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 2\nbind ok\nwrite 2\nbind ok\nwrite 1\nread 1: 01\nbind ok\nread 1: " + h(0x21) + "\n");
}

TEST_F(RegisterChipTools, DetectShowsThePlacedChips)
{
    const auto r = tool({"--chip", "0x08", "--chip", "0x50", "--chip", "0x77"}, {"i2cdetect", "-y", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = testsupport::split_lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[1], "00:                         08 -- -- -- -- -- -- -- ");
    EXPECT_EQ(lines[5], "40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- -- ");
    EXPECT_EQ(lines[6], "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- ");
    EXPECT_EQ(lines[8], "70: -- -- -- -- -- -- -- 77                         ");
}

// A dump taken from a chip becomes a simulated chip whose dump is that text again, byte for byte, its
// registers that did not answer included.
TEST_F(RegisterChipTools, DumpOfALoadedChipIsTheTextItWasLoadedFrom)
{
    const std::string text = registerdump::dump_text(regs, {0x00, 0x05, 0x80, 0xff});
    testsupport::write_file(dir.file("taken.txt"), text);
    const auto r = tool({"--chip", "0x50=" + dir.file("taken.txt")}, {"i2cdump", "-y", "1", "0x50"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
}

TEST_F(RegisterChipTools, DumpOfABinaryImageInByteAndI2cBlockModeShowsItsBytes)
{
    for (const char *mode : {"b", "i"}) {
        SCOPED_TRACE(mode);
        const auto r = tool(chip_at_0x50(Source::binary), {"i2cdump", "-y", "1", "0x50", mode});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, registerdump::dump_text(regs));
    }
}

TEST_F(RegisterChipTools, ToolsSetAndGetBytesWordsAndTransfers)
{
    const auto chip = chip_at_0x50(Source::binary);
    ASSERT_EQ(tool(chip, {"i2cset", "-y", "1", "0x50", "0x20", "0x1234", "w"}).status, 0);
    EXPECT_EQ(tool({"--chip", "0x50"}, {"i2cget", "-y", "1", "0x50", "0x20", "w"}).out, "0x1234\n");
    EXPECT_EQ(tool({"--chip", "0x50"}, {"i2cget", "-y", "1", "0x50", "0x21"}).out, "0x12\n");
    // A short write (SMBus send byte) sets the pointer; a receive byte reads from it.
    ASSERT_EQ(tool({"--chip", "0x50"}, {"i2cset", "-y", "1", "0x50", "0x90"}).status, 0);
    EXPECT_EQ(tool({"--chip", "0x50"}, {"i2cget", "-y", "1", "0x50"}).out, "0x" + h(0x90) + "\n");
    EXPECT_EQ(tool({"--chip", "0x50"}, {"i2ctransfer", "-y", "1", "w1@0x50", "0xff", "r2"}).out, "0x" + h(0xff) + " 0x" + h(0) + "\n");
}

struct Refusal {
    const char *name;
    std::vector<std::string> chips;  // the --chip values; "@" stands for the test's directory
    std::string reason;              // part of the message
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class RegisterChipRefusal : public RegisterChipBoard, public ::testing::WithParamInterface<Refusal> {};

// Exit 2 with a message naming --chip, before the program runs or any file is written.
TEST_P(RegisterChipRefusal, NamesTheOptionAndRunsAndWritesNothing)
{
    testsupport::write_file(dir.file("short"), std::string(255, '\x11'));
    testsupport::write_file(dir.file("bad.txt"), registerdump::dump_text(regs).substr(0, 700));
    std::filesystem::create_directory(dir.file("directory"));
    testsupport::write_file(trace_file, "kept\n");
    std::vector<std::string> options;
    for (std::string value : GetParam().chips) {
        const auto at = value.find('@');
        if (at != std::string::npos) value.replace(at, 1, dir.path() + "/");
        options.insert(options.end(), {"--chip", value});
    }
    const std::string marker = dir.file("ran");
    const auto r = run(options, {"/bin/sh", "-c", "touch " + shell_quoted(marker)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("boardsim: --chip: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_EQ(testsupport::read_file(trace_file), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterChipRefusal,
    ::testing::Values(Refusal{"clock_address", {"0x68"}, "taken by a chip of the board, the DS3231"},
                      Refusal{"converter_address", {"72"}, "taken by a chip of the board, the ADS1113"},
                      Refusal{"same_address_twice", {"0x50", "0x50=@short"}, "placed there already"},
                      Refusal{"same_address_in_another_notation", {"0x50", "80"}, "placed there already"},
                      Refusal{"general_call", {"0x00"}, "reserved"}, Refusal{"last_low_reserved", {"0x07"}, "reserved"},
                      Refusal{"first_high_reserved", {"0x78"}, "reserved"}, Refusal{"beyond_seven_bits", {"0x80"}, "7-bit"},
                      Refusal{"not_a_number", {"eeprom"}, "not an address"}, Refusal{"no_address", {"=@short"}, "not an address"},
                      Refusal{"missing_file", {"0x50=@none"}, "No such file"},
                      Refusal{"directory", {"0x50=@directory"}, "cannot read"},
                      Refusal{"empty_file_name", {"0x50="}, "no file given"},
                      Refusal{"binary_one_byte_short", {"0x50=@short"}, "255 bytes"},
                      Refusal{"dump_cut_short", {"0x50=@bad.txt"}, "i2cdump"},
                      Refusal{"eleven_chips", {"0x10", "0x11", "0x12", "0x13", "0x14", "0x15", "0x16", "0x17", "0x18", "0x19", "0x1a"},
                              "at most 10"}));

TEST_F(RegisterChipBoard, RefusedRunLeavesAnExistingStateAsItWas)
{
    ASSERT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x50", "write", "1099"}, {"--chip", "0x50"}).status, 0);
    const std::string before = testsupport::read_file(state);
    const auto r = run({"--chip", "0x50=" + contents_file(Source::binary), "--chip", "0x68"}, {"/bin/true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testsupport::read_file(state), before);
}

TEST_F(RegisterChipBoard, UnreadableFileIsRefused)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = contents_file(Source::binary);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const auto r = run({"--chip", "0x50=" + path}, {"/bin/true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(state));
}

// Only the one-byte message 0x06 to address 0x00 is the reset; a longer general call is another command.
struct GeneralCallCase {
    const char *name;
    std::string message;
    std::string config;  // the converter's config register afterwards
};

void PrintTo(const GeneralCallCase &c, std::ostream *os)
{
    *os << c.name;
}

class GeneralCall : public Board, public ::testing::WithParamInterface<GeneralCallCase> {};

TEST_P(GeneralCall, ResetsTheConverterOnlyForTheResetCommandAlone)
{
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x48", "write", "0100e0", "bind", "0x00", "write", GetParam().message,
                          "bind", "0x48", "write", "01", "read", "2"});
    const std::string written = std::to_string(GetParam().message.size() / 2);
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 3\nbind ok\nwrite " + written + "\nbind ok\nwrite 1\nread 2: " + GetParam().config + "\n");
}

INSTANTIATE_TEST_SUITE_P(Messages, GeneralCall,
                         ::testing::Values(GeneralCallCase{"reset", "06", "85 83"},
                                           GeneralCallCase{"reset_command_with_a_second_byte", "0600", "00 e0"},
                                           GeneralCallCase{"reset_command_after_another_byte", "0406", "00 e0"},
                                           GeneralCallCase{"another_command", "04", "00 e0"}));

// SMBus PEC, computed here on its own: CRC-8 with x^8 + x^2 + x + 1, by polynomial division bit by bit,
// over every byte of the transaction, each address byte with its read/write bit.
std::uint8_t crc8(const std::vector<std::uint8_t> &bytes)
{
    unsigned remainder = 0;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            remainder = (remainder << 1) | ((byte >> bit) & 1u);
            if (remainder & 0x100) remainder ^= 0x107;
        }
    }
    for (int bit = 0; bit < 8; ++bit) {
        remainder <<= 1;
        if (remainder & 0x100) remainder ^= 0x107;
    }
    return static_cast<std::uint8_t>(remainder);
}

TEST(SmbusPec, IndependentCrcMatchesTheCrc8CheckValue)
{
    EXPECT_EQ(crc8({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xf4);  // CRC-8/SMBUS check value
}

constexpr std::uint8_t write_address = 0x50 << 1;
constexpr std::uint8_t read_address = (0x50 << 1) | 1;

struct PecCase {
    const char *name;
    Registers registers;
    std::vector<std::string> commands;  // after open, bind 0x50 and pec 1
    std::string output;
};

void PrintTo(const PecCase &c, std::ostream *os)
{
    *os << c.name;
}

Registers with(std::initializer_list<std::pair<unsigned, std::uint8_t>> values)
{
    Registers r = registerdump::pattern();
    for (const auto &[reg, value] : values) r[reg] = value;
    return r;
}

class SmbusPecOfReads : public RegisterChipBoard, public ::testing::WithParamInterface<PecCase> {};

// The chip's next register stands for the PEC byte it sends: the read checks it.
TEST_P(SmbusPecOfReads, CoversTheReadPhasesAddressWithItsReadBit)
{
    testsupport::write_file(dir.file("pec"), registerdump::binary(GetParam().registers));
    std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x50", "pec", "1"};
    commands.insert(commands.end(), GetParam().commands.begin(), GetParam().commands.end());
    const auto r = probe(commands, {"--chip", "0x50=" + dir.file("pec")});
    EXPECT_EQ(r.out, "open ok\nbind ok\n" + GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SmbusPecOfReads,
    ::testing::Values(
        PecCase{"byte_data", with({{0x10, 0x5a}, {0x11, crc8({write_address, 0x10, read_address, 0x5a})}}),
                {"byte-data-read", "0x10"}, "byte-data-read 5a\n"},
        PecCase{"byte_data_with_the_read_bit_left_out", with({{0x10, 0x5a}, {0x11, crc8({write_address, 0x10, write_address, 0x5a})}}),
                {"byte-data-read", "0x10"}, "byte-data-read EBADMSG\n"},
        PecCase{"word_data", with({{0x20, 0x34}, {0x21, 0x12}, {0x22, crc8({write_address, 0x20, read_address, 0x34, 0x12})}}),
                {"word-read", "0x20"}, "word-read 1234\n"},
        PecCase{"receive_byte", with({{0x30, 0x77}, {0x31, crc8({read_address, 0x77})}}), {"write", "30", "byte-read"},
                "write 1\nbyte-read 77\n"}));

TEST_F(RegisterChipBoard, SmbusPecOfAWriteReachesTheChipAsItsLastByte)
{
    const auto r = probe({"open", "/dev/i2c-1", "bind", "0x50", "pec", "1", "word-write", "0x40", "0xbeef", "pec", "0", "write", "40",
                          "read", "3"},
                         chip_at_0x50(Source::binary));
    char pec[4];
    std::snprintf(pec, sizeof pec, "%02x", crc8({write_address, 0x40, 0xef, 0xbe}));
    EXPECT_EQ(r.out, std::string("open ok\nbind ok\nword-write ok\nwrite 1\nread 3: ef be ") + pec + "\n");
}

}  // namespace
}  // namespace boardtest
