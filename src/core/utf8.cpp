/*
 * Checks byte strings for valid UTF-8 and repairs those that are not. Both public functions walk
 * the input from the front, measure the sequence found there with valid_sequence_length and cut it
 * off; one stops at the first invalid byte, the other substitutes it and goes on.
 */
#include "core/utf8.h"

#include <cstdint>

namespace vastrel {
namespace {

// Length of the valid UTF-8 sequence at the start of bytes, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
    // Needs at least one byte; both callers loop only while input remains.
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        const uint8_t second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) {
            return 0;  // overlong or surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const uint8_t second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return 0;  // overlong or beyond U+10FFFF
        }
        return 4;
    }
    return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = valid_sequence_length(bytes);
        if (length == 0) {
            // Only one byte is dropped, so a valid character right behind a broken sequence
            // survives: E2 82 41 becomes two replacement characters and "A".
            text += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t length = valid_sequence_length(bytes);
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

}  // namespace vastrel
