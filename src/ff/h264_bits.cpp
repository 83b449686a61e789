/*
 * Converts H.264 fields between bits and numbers, most significant bit first. The Exp-Golomb
 * methods of the reader and the writer build on their fixed-length ones, so bounds checks and byte
 * packing stay in one place. unescape and escape translate between NAL unit bytes and the raw
 * payload, and overwrite_bits patches a field in a raw payload without changing its length.
 */
#include "ff/h264_bits.h"

#include <bit>

namespace vastrel::ff::h264 {

Result<uint32_t> BitReader::bits(int count)
{
    // A count of 0 returns 0 without touching the data, which ue needs for its one-bit code.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const size_t byte = position_bits_ / 8;
        if (byte >= rbsp_.size()) {
            return fail("H.264 syntax ends early");
        }
        const int shift = 7 - static_cast<int>(position_bits_ % 8);
        value = (value << 1) | ((rbsp_[byte] >> shift) & 1u);
        ++position_bits_;
    }
    return value;
}

Result<uint32_t> BitReader::ue()
{
    int leading_zeros = 0;
    while (true) {
        auto bit = bits(1);
        if (!bit) {
            return bit;
        }
        if (*bit == 1) {
            break;
        }
        // With 31 zeros the largest value is 2^32 - 2, which still fits the result.
        if (++leading_zeros > 31) {
            return fail("H.264 Exp-Golomb code too long");
        }
    }
    auto suffix = bits(leading_zeros);
    if (!suffix) {
        return suffix;
    }
    // Example: 00101 has two leading zeros and the suffix 01, giving 4 - 1 + 1 = 4.
    return static_cast<uint32_t>((uint64_t{1} << leading_zeros) - 1 + *suffix);
}

Result<int32_t> BitReader::se()
{
    auto code = ue();
    if (!code) {
        return std::unexpected(code.error());
    }
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    const auto magnitude = static_cast<int32_t>((static_cast<uint64_t>(*code) + 1) / 2);
    return (*code % 2 == 1) ? magnitude : -magnitude;
}

void BitWriter::bits(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        pending_ = (pending_ << 1) | ((value >> i) & 1u);
        if (++pending_bits_ == 8) {
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
    }
}

void BitWriter::ue(uint32_t value)
{
    // 64 bits wide because the largest value plus one needs 33; hence the loop over single bits
    // below. The value 4 gives code 101 behind two zeros: 00101.
    const uint64_t code = uint64_t{value} + 1;
    const int length = std::bit_width(code);
    bits(0, length - 1);
    for (int i = length - 1; i >= 0; --i) {
        bit(((code >> i) & 1u) != 0);
    }
}

void BitWriter::se(int32_t value)
{
    // Widened so that doubling or negating an extreme value cannot overflow.
    const int64_t wide = value;
    ue(static_cast<uint32_t>(wide > 0 ? 2 * wide - 1 : -2 * wide));
}

void BitWriter::trailing_bits()
{
    bit(true);
    while (!byte_aligned()) {
        bit(false);
    }
}

std::vector<uint8_t> BitWriter::take()
{
    // Hands over whole bytes only; bits of an unfinished byte are discarded, so align before
    // calling.
    std::vector<uint8_t> done = std::move(bytes_);
    bytes_.clear();
    pending_ = 0;
    pending_bits_ = 0;
    return done;
}

std::vector<uint8_t> unescape(std::span<const uint8_t> nal)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (const uint8_t byte : nal) {
        if (zeros >= 2 && byte == 0x03) {
            // The count restarts behind the dropped byte: 00 00 03 01 becomes 00 00 01.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

std::vector<uint8_t> escape(std::span<const uint8_t> rbsp)
{
    std::vector<uint8_t> nal;
    nal.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (const uint8_t byte : rbsp) {
        // Example: 00 00 01 becomes 00 00 03 01. The inserted byte breaks the run, so counting
        // starts again.
        if (zeros >= 2 && byte <= 0x03) {
            nal.push_back(0x03);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        nal.push_back(byte);
    }
    if (zeros >= 2) {
        nal.push_back(0x03);  // a payload ending in zero words (CABAC padding) is closed by 0x03
    }
    return nal;
}

// The whole bit range must lie inside `rbsp`; neighbouring bits in the same bytes keep their
// values.
void overwrite_bits(std::span<uint8_t> rbsp, size_t position_bits, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        const size_t at = position_bits + static_cast<size_t>(i);
        const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if (((value >> (count - 1 - i)) & 1u) != 0) {
            rbsp[at / 8] |= mask;
        } else {
            rbsp[at / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

}  // namespace vastrel::ff::h264
