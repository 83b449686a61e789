#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

// Bit-level access to H.264 syntax: reading and writing the fixed-length and
// Exp-Golomb fields of parameter sets and slice headers, and the escaping that keeps
// start codes out of a NAL unit's payload.
namespace vastrel::ff::h264 {

// Reads a raw byte sequence payload (escaping already removed) from its first bit.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> rbsp) : rbsp_(rbsp) {}

    Result<uint32_t> bits(int count);  // count ≤ 32
    Result<uint32_t> ue();
    Result<int32_t> se();
    size_t position_bits() const { return position_bits_; }

private:
    std::span<const uint8_t> rbsp_;
    size_t position_bits_ = 0;
};

// Builds a raw byte sequence payload bit by bit.
class BitWriter {
public:
    void bits(uint32_t value, int count);  // the low `count` bits of value, count ≤ 32
    void bit(bool value) { bits(value ? 1 : 0, 1); }
    void ue(uint32_t value);
    void se(int32_t value);
    bool byte_aligned() const { return pending_bits_ == 0; }
    // The stop bit and the zero bits up to the next byte.
    void trailing_bits();
    std::vector<uint8_t> take();

private:
    std::vector<uint8_t> bytes_;
    uint32_t pending_ = 0;
    int pending_bits_ = 0;
};

// The NAL unit without its emulation-prevention bytes (the 0x03 after two zero bytes).
std::vector<uint8_t> unescape(std::span<const uint8_t> nal);
// The NAL unit with emulation-prevention bytes wherever the payload would otherwise
// hold a start code prefix.
std::vector<uint8_t> escape(std::span<const uint8_t> rbsp);

// Overwrites `count` bits of `rbsp` from `position_bits` with the low bits of `value`.
void overwrite_bits(std::span<uint8_t> rbsp, size_t position_bits, uint32_t value, int count);

}  // namespace vastrel::ff::h264
