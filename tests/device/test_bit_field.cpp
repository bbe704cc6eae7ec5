// The register-field helpers shared by the drivers and the chip models, at the edges of a 32-bit word.
#include "bit_field.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
    unsigned high;
    unsigned low;
    unsigned mask;
};

// The top bit is where 1 << (high + 1) would shift by the whole width.
constexpr MaskCase mask_cases[] = {
    {0, 0, 0x00000001U},  {7, 0, 0x000000FFU},  {7, 5, 0x000000E0U},   {15, 8, 0x0000FF00U},
    {30, 0, 0x7FFFFFFFU}, {31, 0, 0xFFFFFFFFU}, {31, 16, 0xFFFF0000U}, {31, 31, 0x80000000U},
};

TEST(BitField, GenmaskCoversExactlyTheBitsFromLowToHigh)
{
    for (const MaskCase &c : mask_cases) {
        EXPECT_EQ(genmask(c.high, c.low), c.mask) << "genmask(" << c.high << ", " << c.low << ")";
    }
}

TEST(BitField, FieldGetReadsBackWhatFieldPutInPlace)
{
    for (const MaskCase &c : mask_cases) {
        const unsigned width_mask = c.mask >> c.low;
        const unsigned value = 0xA5A5A5A5U & width_mask;
        // The bits outside the field must not leak into the value read.
        const unsigned reg = field(c.mask, value) | ~c.mask;
        EXPECT_EQ(field_get(c.mask, reg), value) << "mask " << std::hex << c.mask;
    }
}

TEST(BitField, FieldGetShiftsTheFieldDownToBitZero)
{
    // The ADS1113's data-rate field, bits 7-5, and the DS3231's quarter degrees, bits 7-6.
    EXPECT_EQ(field_get(genmask(7, 5), 0x00E0U), 7U);
    EXPECT_EQ(field_get(genmask(7, 5), 0x8583U), 4U);
    EXPECT_EQ(field_get(genmask(7, 6), 0x40U), 1U);
    EXPECT_EQ(field_get(genmask(7, 6), 0x3FU), 0U);
}

}  // namespace
