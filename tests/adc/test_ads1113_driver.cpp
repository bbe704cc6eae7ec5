// Unit tests of the ADS1113 driver against a fake of the device layer's facade: the fake records every
// transfer the driver makes and serves the bytes that each read delivers.
#include "ADS1113.h"
#include "DEV_Config.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Transfer {
    enum Kind { Bind, Write, Read } kind;
    Bytes bytes;             // bind: the address; write: the bytes sent; read: the bytes delivered
    std::uint32_t asked = 0; // read: the count asked for

    bool operator==(const Transfer &) const = default;
};

void PrintTo(const Transfer &t, std::ostream *os)
{
    static const char *const names[] = {"bind", "write", "read"};
    *os << names[t.kind];
    for (auto b : t.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        *os << hex;
    }
    if (t.kind == Transfer::Read) {
        *os << " (asked " << t.asked << ")";
    }
}

Transfer bind(std::uint8_t address) { return {Transfer::Bind, {address}}; }
Transfer write(Bytes bytes) { return {Transfer::Write, std::move(bytes)}; }
Transfer read(Bytes delivered, std::uint32_t asked) { return {Transfer::Read, std::move(delivered), asked}; }

struct FakeBus {
    std::vector<Transfer> log;
    std::deque<Bytes> replies;  // what each read delivers, in order; may be shorter than asked
};

FakeBus bus;

Bytes code_bytes(std::uint16_t code)
{
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
}

std::string printed(float volts)
{
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(volts));
    return text;
}

// The conversion rule computed on the signed reading s: s * 2.048 / 32767 for s >= 0, and for s < 0
// the negation of (s + 1) * 2.048 / 32767 taken as a magnitude; the quotient in double precision,
// rounded to single precision before the sign goes on.
float volts_by_rule(std::uint16_t code)
{
    const int s = static_cast<std::int16_t>(code);
    if (s >= 0) {
        return static_cast<float>(static_cast<double>(s) * 2.048 / 32767.0);
    }
    return -static_cast<float>(static_cast<double>(-(s + 1)) * 2.048 / 32767.0);
}

float volts_for(std::uint16_t code)
{
    bus.replies.push_back(code_bytes(code));
    return ADS1113_GetValue();
}

class Ads1113Test : public testing::Test {
protected:
    void SetUp() override { bus = FakeBus{}; }
    void TearDown() override { EXPECT_TRUE(bus.replies.empty()) << "replies left unread"; }
};

}  // namespace

// The facade functions the driver uses, faked.
void DEV_I2C_Init(std::uint8_t addr)
{
    bus.log.push_back(bind(addr));
}

void I2C_Write_nByte(std::uint8_t *buf, std::uint32_t len)
{
    bus.log.push_back(write(Bytes(buf, buf + len)));
}

void I2C_Read_nByte(std::uint8_t *buf, std::uint32_t len)
{
    Bytes delivered;
    if (bus.replies.empty()) {
        ADD_FAILURE() << "read with no reply queued";
    } else {
        delivered = bus.replies.front();
        bus.replies.pop_front();
        if (delivered.size() > len) {
            delivered.resize(len);
        }
    }
    std::copy(delivered.begin(), delivered.end(), buf);
    bus.log.push_back(read(delivered, len));
}

TEST_F(Ads1113Test, InitBindsTheConverterThenStartsContinuousConversionInOneWrite)
{
    ADS1113_Init();
    EXPECT_EQ(bus.log, (std::vector<Transfer>{bind(0x48), write({0x01, 0x00, 0xE0})}));
}

TEST_F(Ads1113Test, WriteRegSendsPointerThenHighByteThenLowByte)
{
    const struct {
        std::uint8_t reg;
        std::uint16_t value;
        Bytes sent;
    } cases[] = {
        {0x01, 0x00E0, {0x01, 0x00, 0xE0}},
        {0x01, 0x1234, {0x01, 0x12, 0x34}},
        {0x02, 0x8000, {0x02, 0x80, 0x00}},
        {0x03, 0x7FFF, {0x03, 0x7F, 0xFF}},
    };
    for (const auto &c : cases) {
        bus = FakeBus{};
        ADS1113_Write_Reg(c.reg, c.value);
        EXPECT_EQ(bus.log, std::vector<Transfer>{write(c.sent)}) << std::hex << "value 0x" << c.value;
    }
}

// A read whose bytes do not all arrive keeps what the buffer held: the pointer, then a zero.
TEST_F(Ads1113Test, ReadRegWritesThePointerAloneThenReadsTwoBytesHighFirst)
{
    const struct {
        std::uint8_t reg;
        Bytes delivered;
        std::uint16_t value;
    } cases[] = {
        {0x01, {0x7F, 0xFF}, 0x7FFF},
        {0x01, {0x80, 0x00}, 0x8000},
        {0x00, {0x12, 0x34}, 0x1234},
        {0x03, {0x00, 0xFF}, 0x00FF},
        {0x02, {0xAB}, 0xAB00},
        {0x00, {}, 0x0000},
        {0x01, {}, 0x0100},
        {0x03, {}, 0x0300},
    };
    for (const auto &c : cases) {
        bus = FakeBus{};
        bus.replies.push_back(c.delivered);
        EXPECT_EQ(ADS1113_Read_Reg(c.reg), c.value) << std::hex << "register 0x" << int{c.reg};
        EXPECT_EQ(bus.log, (std::vector<Transfer>{write({c.reg}), read(c.delivered, 2)}));
    }
}

// Nothing is cached and no read relies on the pointer left by the one before.
TEST_F(Ads1113Test, ReadDataSendsTheConversionPointerBeforeEveryRead)
{
    const std::uint16_t codes[] = {0x4000, 0xC000, 0x0001};
    std::vector<Transfer> expected;
    for (auto code : codes) {
        bus.replies.push_back(code_bytes(code));
        EXPECT_EQ(ADS1113_ReadData(), code);
        expected.push_back(write({0x00}));
        expected.push_back(read(code_bytes(code), 2));
    }
    EXPECT_EQ(bus.log, expected);
}

TEST_F(Ads1113Test, GetValueIsOneFreshConversionRead)
{
    const std::uint16_t codes[] = {0x4000, 0x1000};
    std::vector<Transfer> expected;
    for (auto code : codes) {
        EXPECT_EQ(volts_for(code), volts_by_rule(code));
        expected.push_back(write({0x00}));
        expected.push_back(read(code_bytes(code), 2));
    }
    EXPECT_EQ(bus.log, expected);
}

TEST_F(Ads1113Test, ReadThatDeliversNothingGivesPositiveZeroVolts)
{
    bus.replies.push_back({});
    const float volts = ADS1113_GetValue();
    EXPECT_EQ(volts, 0.0F);
    EXPECT_FALSE(std::signbit(volts));
    EXPECT_EQ(printed(volts), "0.000000");
}

// Compared bit for bit, so that the sign of zero and the last bit of the rounding count.
TEST_F(Ads1113Test, EveryCodeConvertsAsTheRuleSays)
{
    for (std::uint32_t code = 0; code <= 0xFFFF; code++) {
        const float got = volts_for(static_cast<std::uint16_t>(code));
        const float want = volts_by_rule(static_cast<std::uint16_t>(code));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
            << std::hex << "code 0x" << code << ": " << got << " instead of " << want;
    }
}

// The datasheet-style worked values, as numbers and as the program prints them with "%f". 0x0419 is a
// case where single precision changes the sixth decimal (the double quotient would print 0.065565).
TEST_F(Ads1113Test, WorkedValues)
{
    const struct {
        std::uint16_t code;
        float volts;
        const char *text;
    } cases[] = {
        {0x0000, 0.0F, "0.000000"},
        {0x0001, 6.2501909e-05F, "0.000063"},
        {0x0419, 0.065564498F, "0.065564"},
        {0x1000, 0.25600782F, "0.256008"},
        {0x4000, 1.0240313F, "1.024031"},
        {0x7FFF, 2.0480001F, "2.048000"},
        {0x8000, -2.0480001F, "-2.048000"},
        {0x8001, -2.0479374F, "-2.047937"},
        {0xC000, -1.0239687F, "-1.023969"},
        {0xFFFE, -6.2501909e-05F, "-0.000063"},
        {0xFFFF, -0.0F, "-0.000000"},
    };
    for (const auto &c : cases) {
        const float volts = volts_for(c.code);
        EXPECT_FLOAT_EQ(volts, c.volts) << std::hex << "code 0x" << c.code;
        EXPECT_EQ(std::signbit(volts), std::signbit(c.volts)) << std::hex << "code 0x" << c.code;
        EXPECT_EQ(printed(volts), c.text) << std::hex << "code 0x" << c.code;
    }
}

TEST_F(Ads1113Test, BothExtremeCodesGiveExactlyFullScale)
{
    EXPECT_EQ(volts_for(0x7FFF), static_cast<float>(2.048));
    EXPECT_EQ(volts_for(0x8000), -static_cast<float>(2.048));
}

// Across the signed range from 0x8000 up through 0xFFFF and 0x0000 to 0x7FFF the value rises step by
// step; only -1 (negative zero) and 0 share a value, so there is no jump and no flat spot at zero.
TEST_F(Ads1113Test, ValueRisesWithTheSignedCodeWithoutAJumpAtZero)
{
    float previous = volts_for(0x8000);
    for (int s = -32767; s <= 32767; s++) {
        const float volts = volts_for(static_cast<std::uint16_t>(s));
        if (s == 0) {
            ASSERT_EQ(volts, previous) << "-1 and 0 both read zero";
        } else {
            ASSERT_GT(volts, previous) << "signed code " << s;
        }
        previous = volts;
    }
    EXPECT_EQ(volts_for(0xFFFE), -volts_for(0x0001));
}
