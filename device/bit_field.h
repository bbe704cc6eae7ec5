// Register bits and fields built from bit positions, as the kernel's BIT() and GENMASK(), so that a
// mask and the shift of its field cannot drift apart. Shared by the chip drivers and the simulator's
// chip models; each keeps its own register map.
#pragma once

constexpr unsigned bit(unsigned n)
{
    return 1U << n;
}

constexpr unsigned UNSIGNED_BITS = sizeof(unsigned) * 8;

// Mask of bits high..low, inclusive. All ones shifted right leaves the bits up to high: 1 << (high + 1)
// would shift by the full width for high = 31, which is undefined.
constexpr unsigned genmask(unsigned high, unsigned low)
{
    return (~0U >> (UNSIGNED_BITS - 1 - high)) & ~((1U << low) - 1);
}

constexpr unsigned lowest_set_bit(unsigned mask)
{
    unsigned n = 0;
    while ((mask & bit(n)) == 0) {
        n++;
    }
    return n;
}

// A field value moved into place under its mask.
constexpr unsigned field(unsigned mask, unsigned value)
{
    return (value << lowest_set_bit(mask)) & mask;
}

// The value of the field under mask in a register value: the reverse of field().
constexpr unsigned field_get(unsigned mask, unsigned reg)
{
    return (reg & mask) >> lowest_set_bit(mask);
}
