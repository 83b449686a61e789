/*
 * Finds the first name that contains a filter text, ignoring letter case. Both sides go through
 * lower_case, which decodes the UTF-8 to code points, lowers each one and encodes it again.
 * Malformed bytes are copied as they are, so no text is rejected.
 */
#include "audio/device_match.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace vastrel::audio {
namespace {

// The case tables of C.UTF-8 cover all of Unicode and do not depend on the user's locale.
locale_t unicode_locale()
{
    // Made on first use and kept for the life of the process. It is null if the system lacks this
    // locale, and lower_case then lowers only A to Z.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, 0 if malformed.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& c)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; the check keeps the loop below
    // inside the text.
    if (i + length > text.size()) {
        return 0;
    }
    // Each continuation byte adds six bits: C3 84 starts with 3 and becomes 3 * 64 + 4 = 0xC4,
    // which is Ä.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the 0x80 a
    // two-byte sequence must reach. Surrogates and values above 0x10FFFF are refused too.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string lower_case(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const locale_t locale = unicode_locale();
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, i, c);
        if (length == 0) {
            // Stepping on by a single byte lets decoding recover at the next valid lead byte.
            out.push_back(text[i]);
            ++i;
            continue;
        }
        if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        } else if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
        append_utf8(out, c);
        i += length;
    }
    return out;
}

std::optional<std::size_t> first_name_containing(std::span<const std::string> names, std::string_view filter)
{
    // An empty filter is found in any name, so it selects the first one.
    const std::string needle = lower_case(filter);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lower_case(names[i]).find(needle) != std::string::npos) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace vastrel::audio
