// The plain register chip, its contents read from a binary image or an i2cdump text, and the slots
// that keep the contents of placed chips by address.
#include "board/placed_chips.h"
#include "board/register_bank.h"
#include "chips/register_chip.h"
#include "chips/register_image.h"
#include "register_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Power-on comes first and the copy second, so the pointer and the readable marks are those of a
// powered-on chip and only the contents come from regs. The copy takes its length from regs, which
// must therefore not be larger than chip.regs.
RegisterChip chip_with(const registerdump::Registers &regs)
{
    RegisterChip chip{};
    register_chip_power_on(&chip);
    std::memcpy(chip.regs, regs.data(), regs.size());
    return chip;
}

// Reads from wherever the pointer stands and moves it, so two calls in a row give consecutive
// registers; a test that wants a certain register writes its address first.
Bytes read(RegisterChip *chip, std::size_t length)
{
    Bytes data(length);
    register_chip_read(chip, data.data(), data.size());
    return data;
}

// The first byte of data is the register address and the rest go to the registers from there on;
// false means that the chip refused a byte.
bool write(RegisterChip *chip, const Bytes &data)
{
    return register_chip_write(chip, data.data(), data.size());
}

TEST(RegisterChip, WriteSetsThePointerAndBothDirectionsAutoIncrement)
{
    const auto regs = registerdump::pattern();
    RegisterChip chip = chip_with(regs);
    ASSERT_TRUE(write(&chip, {0x10, 0xaa, 0xbb}));
    // 0xaa went to 0x10 and 0xbb to 0x11, which leaves the pointer one past the last byte written.
    // The read below goes on from there without a new address.
    EXPECT_EQ(chip.pointer, 0x12);
    EXPECT_EQ(read(&chip, 2), (Bytes{regs[0x12], regs[0x13]}));
    ASSERT_TRUE(write(&chip, {0x10}));
    EXPECT_EQ(read(&chip, 3), (Bytes{0xaa, 0xbb, regs[0x12]}));
}

TEST(RegisterChip, PointerWrapsFromTheLastRegisterToTheFirst)
{
    const auto regs = registerdump::pattern();
    RegisterChip chip = chip_with(regs);
    ASSERT_TRUE(write(&chip, {0xff, 0x01, 0x02}));
    EXPECT_EQ(chip.regs[0xff], 0x01);
    EXPECT_EQ(chip.regs[0x00], 0x02);
    ASSERT_TRUE(write(&chip, {0xfe}));
    // Four bytes from 0xfe are registers 0xfe, 0xff, 0x00 and 0x01, so the read crosses the end as
    // the write did and stops with the pointer at 0x02.
    EXPECT_EQ(read(&chip, 4), (Bytes{regs[0xfe], 0x01, 0x02, regs[0x01]}));
    EXPECT_EQ(chip.pointer, 0x02);
}

TEST(RegisterChip, AddressOnlyWriteChangesNothing)
{
    RegisterChip chip = chip_with(registerdump::pattern());
    // A pointer other than zero, so that an empty write that reset it would show in the
    // comparison.
    ASSERT_TRUE(write(&chip, {0x40}));
    const RegisterChip before = chip;
    EXPECT_TRUE(register_chip_write(&chip, nullptr, 0));
    EXPECT_EQ(std::memcmp(&before, &chip, sizeof chip), 0);
}

TEST(RegisterChip, UnreadableRegisterRefusesThePointerAndWritesAndReadsAsTheIdleBus)
{
    const auto regs = registerdump::pattern();
    RegisterChip chip = chip_with(regs);
    register_chip_set_readable(&chip, 0x21, false);
    EXPECT_FALSE(write(&chip, {0x21}));
    // A write running into it keeps the bytes before it: the chip stops acknowledging there.
    EXPECT_FALSE(write(&chip, {0x20, 0x11, 0x22, 0x33}));
    // 0x11 is stored, 0x22 is refused at 0x21, and 0x33 must not slip past to 0x22.
    EXPECT_EQ(chip.regs[0x20], 0x11);
    EXPECT_EQ(chip.regs[0x21], regs[0x21]);
    EXPECT_EQ(chip.regs[0x22], regs[0x22]);
    ASSERT_TRUE(write(&chip, {0x20}));
    // A read is not stopped as a write is: the unreadable register yields the idle bus value and
    // the pointer still moves on to 0x22.
    EXPECT_EQ(read(&chip, 3), (Bytes{0x11, REGISTER_CHIP_IDLE_BUS, regs[0x22]}));
    EXPECT_TRUE(register_chip_readable(&chip, 0x20));
    EXPECT_FALSE(register_chip_readable(&chip, 0x21));
}

// The length is passed along because a binary image may hold zero bytes, at which a C string would
// end.
RegisterImageResult parse(const std::string &bytes, RegisterChip *chip)
{
    return register_image_parse(bytes.data(), bytes.size(), chip);
}

TEST(RegisterImage, BinaryImageOfExactly256BytesIsTheRegistersInOrder)
{
    const auto regs = registerdump::pattern();
    RegisterChip chip{};
    ASSERT_EQ(parse(registerdump::binary(regs), &chip).status, RegisterImageStatus::ok);
    EXPECT_EQ(std::memcmp(chip.regs, regs.data(), regs.size()), 0);
    EXPECT_EQ(chip.pointer, 0);
    // The counter is wider than a register address: a std::uint8_t would wrap from 255 to 0 and
    // the loop would not end.
    for (unsigned reg = 0; reg < 256; ++reg) EXPECT_TRUE(register_chip_readable(&chip, static_cast<std::uint8_t>(reg)));
}

TEST(RegisterImage, DumpTextGivesTheSameRegistersAndItsXxEntriesDoNotAnswer)
{
    const auto regs = registerdump::pattern();
    RegisterChip chip{};
    // As saved with 2>&1: i2cdump's note on standard error comes first.
    const std::string text = "No size specified (using byte-data access)\n" + registerdump::dump_text(regs, {0x00, 0x7f, 0xff});
    ASSERT_EQ(parse(text, &chip).status, RegisterImageStatus::ok);
    for (unsigned reg = 0; reg < 256; ++reg) {
        const bool fails = reg == 0x00 || reg == 0x7f || reg == 0xff;
        EXPECT_EQ(register_chip_readable(&chip, static_cast<std::uint8_t>(reg)), !fails) << reg;
        // What regs holds for an entry that did not answer is left open; only its readable mark is
        // checked.
        if (!fails) {
            EXPECT_EQ(chip.regs[reg], regs[reg]) << reg;
        }
    }
}

struct BadImage {
    const char *name;
    std::string bytes;
    RegisterImageStatus status;
    std::size_t line;
};

void PrintTo(const BadImage &c, std::ostream *os)
{
    *os << c.name;
}

// Replaces the first occurrence only. from must occur in text: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

class RegisterImageRefuses : public ::testing::TestWithParam<BadImage> {};

TEST_P(RegisterImageRefuses, FileThatIsNeitherAndLeavesTheChipAlone)
{
    // The chip starts with known contents so that a half-finished parse shows. The row_cut_short
    // case fails only at its last row, after fifteen good ones, and none of those may have reached
    // the chip.
    RegisterChip chip = chip_with(registerdump::pattern());
    const RegisterChip before = chip;
    const RegisterImageResult result = parse(GetParam().bytes, &chip);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.line, GetParam().line);
    EXPECT_EQ(std::memcmp(&before, &chip, sizeof chip), 0);
    char text[160];
    register_image_describe(result, text, sizeof text);
    EXPECT_GT(std::strlen(text), 10u);
}

const std::string good = registerdump::dump_text(registerdump::pattern());

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterImageRefuses,
    ::testing::Values(
        BadImage{"empty", "", RegisterImageStatus::no_header, 0},
        BadImage{"binary_one_short", std::string(255, 'a'), RegisterImageStatus::no_header, 0},
        BadImage{"binary_one_long", std::string(257, 'a'), RegisterImageStatus::no_header, 0},
        BadImage{"word_mode_dump", replaced(good, "     0  1  2", "     0,8  1,9"), RegisterImageStatus::no_header, 0},
        BadImage{"row_out_of_order", replaced(good, "\n10: ", "\n20: "), RegisterImageStatus::bad_row, 3},
        BadImage{"not_hex", replaced(good, "00: 35", "00: 3g"), RegisterImageStatus::bad_row, 2},
        BadImage{"row_cut_short", good.substr(0, good.find("\nf0: ") + 1) + "f0: c5 cc\n", RegisterImageStatus::bad_row, 17},
        BadImage{"missing_rows", good.substr(0, good.find("\nf0: ") + 1), RegisterImageStatus::missing_rows, 0},
        BadImage{"text_after_the_rows", good + "\nf0: 00\n", RegisterImageStatus::extra_text, 19}));

TEST(RegisterImage, TrailingBlankLinesAndARowWithoutItsAsciiColumnAreAccepted)
{
    // Row 00 is "00: " and 16 entries of three characters; its ascii column goes.
    const std::size_t row_end = good.find('\n', good.find("\n00: ") + 1);
    // From the start of the row, 4 skips "00: " and 16 * 3 the entries; the - 1 drops the space
    // after the last entry, so the row ends right at its last hex digit.
    const std::size_t data_end = good.find("\n00: ") + 1 + 4 + 16 * 3 - 1;
    const std::string text = good.substr(0, data_end) + good.substr(row_end) + "\n\n";
    RegisterChip chip{};
    EXPECT_EQ(parse(text, &chip).status, RegisterImageStatus::ok);
}

TEST(RegisterBank, ContentsAreKeptByAddressAndASlotIsReusedOnlyForAnAddressNotPlaced)
{
    RegisterBank bank{};
    register_bank_power_on(&bank);
    std::vector<std::uint8_t> placed;
    // Takes every slot, so that the new address further down can only get in by reusing one.
    for (std::uint8_t address = 0x10; address < 0x10 + BOARD_REGISTER_SLOTS; ++address) placed.push_back(address);
    for (const std::uint8_t address : placed) {
        RegisterChip *chip = register_bank_take(&bank, address, placed.data(), placed.size());
        ASSERT_NE(chip, nullptr);
        // Marks the slot with its own address, which later tells kept contents from mixed-up or
        // cleared ones.
        chip->regs[0] = address;
    }
    // The same address again: what it held.
    EXPECT_EQ(register_bank_take(&bank, 0x13, placed.data(), placed.size())->regs[0], 0x13);
    // A new run places 0x50 beside 0x10 to 0x18: only 0x19's slot may go.
    std::vector<std::uint8_t> next(placed.begin(), placed.end() - 1);
    next.push_back(0x50);
    RegisterChip *added = register_bank_take(&bank, 0x50, next.data(), next.size());
    ASSERT_NE(added, nullptr);
    // The reused slot held 0x19 in this register; the new chip must not inherit it.
    EXPECT_EQ(added->regs[0], 0);
    EXPECT_EQ(register_bank_find(&bank, 0x19), nullptr);
    // Stops before the last address, 0x19, whose slot was given up.
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
        ASSERT_NE(register_bank_find(&bank, placed[i]), nullptr);
        EXPECT_EQ(register_bank_find(&bank, placed[i])->regs[0], placed[i]);
    }
}

struct AddressCase {
    const char *text;
    PlacedChipStatus status;
};

class PlacedChipAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PlacedChipAddress, IsAFreeSevenBitAddressOrRefusedWithItsReason)
{
    PlacedChips chips{};
    // Gives the duplicate case something to collide with: "32" is 0x20 in decimal, so addresses
    // are compared by value and not by spelling.
    ASSERT_EQ(placed_chips_add(&chips, "0x20", 4), PlacedChipStatus::ok);
    const AddressCase &c = GetParam();
    EXPECT_EQ(placed_chips_add(&chips, c.text, std::strlen(c.text)), c.status) << c.text;
    // A refused address must leave the list as it was, with 0x20 alone.
    EXPECT_EQ(chips.count, c.status == PlacedChipStatus::ok ? 2u : 1u);
}

// The prefix sets the base: "80" is decimal and "0120" octal, both 0x50, whereas 120 in decimal
// would be 0x78 and reserved. 0x08 and 0x77 are the outermost addresses accepted, with 0x07 and
// 0x78 just beyond them. 0x10000 would become 0 if cut to 16 bits and then be reported as
// reserved, so the range has to be checked on the full value.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacedChipAddress,
    ::testing::Values(AddressCase{"0x08", PlacedChipStatus::ok}, AddressCase{"0x77", PlacedChipStatus::ok},
                      AddressCase{"80", PlacedChipStatus::ok}, AddressCase{"0120", PlacedChipStatus::ok},
                      AddressCase{"0x07", PlacedChipStatus::reserved}, AddressCase{"0x00", PlacedChipStatus::reserved},
                      AddressCase{"0x78", PlacedChipStatus::reserved}, AddressCase{"0x7f", PlacedChipStatus::reserved},
                      AddressCase{"0x80", PlacedChipStatus::out_of_range}, AddressCase{"0x3ff", PlacedChipStatus::out_of_range},
                      AddressCase{"0x10000", PlacedChipStatus::out_of_range},
                      AddressCase{"0x68", PlacedChipStatus::taken}, AddressCase{"0x48", PlacedChipStatus::taken},
                      AddressCase{"32", PlacedChipStatus::duplicate}, AddressCase{"", PlacedChipStatus::not_a_number},
                      AddressCase{"0x", PlacedChipStatus::not_a_number}, AddressCase{"-1", PlacedChipStatus::not_a_number},
                      AddressCase{" 0x50", PlacedChipStatus::not_a_number}, AddressCase{"0x50x", PlacedChipStatus::not_a_number}));

TEST(PlacedChips, TenAtMostAndTheEnvironmentListRoundTrips)
{
    PlacedChips chips{};
    for (unsigned address = 0x50; address < 0x50 + BOARD_REGISTER_SLOTS; ++address) {
        // Gives decimal text, "80" for 0x50, so the hexadecimal list below shows that the spelling
        // of the input is not kept.
        const std::string text = std::to_string(address);
        ASSERT_EQ(placed_chips_add(&chips, text.c_str(), text.size()), PlacedChipStatus::ok);
    }
    // 0x10 is neither reserved nor in the list, so the full list is the only reason to refuse it.
    EXPECT_EQ(placed_chips_add(&chips, "0x10", 4), PlacedChipStatus::too_many);
    // Ten entries of four characters, nine commas and the terminator need 50 bytes.
    char list[64];
    ASSERT_TRUE(placed_chips_format(&chips, list, sizeof list));
    EXPECT_STREQ(list, "0x50,0x51,0x52,0x53,0x54,0x55,0x56,0x57,0x58,0x59");
    PlacedChips parsed{};
    ASSERT_TRUE(placed_chips_parse_list(&parsed, list));
    EXPECT_EQ(parsed.count, chips.count);
    EXPECT_EQ(std::memcmp(parsed.addresses, chips.addresses, chips.count), 0);
    PlacedChips bad{};
    // An empty entry spoils the list, at its end as well as in the middle.
    EXPECT_FALSE(placed_chips_parse_list(&bad, "0x50,"));
    EXPECT_FALSE(placed_chips_parse_list(&bad, "0x50,,0x51"));
}

}  // namespace
