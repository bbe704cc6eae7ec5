// A fuzz input read front to back as a program of small operations: each take_* consumes bytes while
// there are any and yields 0 (or an empty span) once the input is used up, so every input of any
// length is a valid program and a shorter input is always a prefix of a longer one's run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

constexpr int bits_per_byte = 8;

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ >= size_; }

    std::uint8_t take_byte()
    {
        return empty() ? 0 : data_[used_++];
    }

    std::uint16_t take_u16()
    {
        const std::uint16_t low = take_byte();
        return static_cast<std::uint16_t>(low | (take_byte() << bits_per_byte));
    }

    std::uint64_t take_u64()
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof value; i++) {
            value |= static_cast<std::uint64_t>(take_byte()) << (bits_per_byte * i);
        }
        return value;
    }

    // A value in 0..limit-1 from one byte (limit <= 256).
    unsigned take_below(unsigned limit) { return take_byte() % limit; }

    // Up to length bytes copied into out; returns how many there were.
    std::size_t take_bytes(std::uint8_t *out, std::size_t length)
    {
        const std::size_t left = empty() ? 0 : size_ - used_;
        const std::size_t n = length < left ? length : left;
        if (n > 0) {
            std::memcpy(out, data_ + used_, n);
        }
        used_ += n;
        return n;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace fuzz
