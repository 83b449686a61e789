/*
 * Edits TOML line by line without a full parser. A text is split into lines, headers and keys are
 * recognised by their trimmed form, one line is replaced or inserted, and the lines are joined
 * again, which leaves LF line ends whatever the input had. Trimming decodes UTF-8 itself so that
 * it can recognise white space of several bytes at both ends.
 */
#include "config/config_text.h"

#include <cstdint>

namespace vastrel {
namespace {

// The code point starting at `text[i]` and its length, or nothing when the bytes there
// are not a well-formed sequence (such bytes are never white space).
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Needs i < text.size(), as the lead byte is read unchecked. For the bytes C2 A0 the lead gives 2,
// and (2 << 6) | 0x20 is 0xA0, a no-break space of length 2.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length, of which only 2 to 4 occur here. The bytes C0 A0 decode to 0x20,
    // below 0x80, and so do not pass as a space.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF) {
        return std::nullopt;  // overlong or beyond Unicode
    }
    return CodePoint{value, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white space that ends `text`, walking back over whole sequences.
std::size_t trailing_space_length(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to a possible lead byte, at most four bytes in all
        // and never past the start.
        while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto point = decode_at(text, start);
        // The sequence must end exactly at `end`. For a space followed by a stray 0x80, decoding
        // yields length 1 where two bytes were walked, so nothing is trimmed.
        if (!point || start + point->length != end || !is_white_space(point->value)) {
            break;
        }
        end = start;
    }
    return text.size() - end;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a following LF the CR stays: "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    // No lines at all still give one line end, so an empty text comes back as "\n".
    if (lines.empty()) {
        text = "\n";
    }
    return text;
}

std::string_view trim(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const auto point = decode_at(text, start);
        if (!point || !is_white_space(point->value)) {
            break;
        }
        start += point->length;
    }
    // The front goes first, so a text of nothing but white space is already empty when its end is
    // measured. The result is a view into the caller's buffer and must not outlive it.
    text.remove_prefix(start);
    text.remove_suffix(trailing_space_length(text));
    return text;
}

std::optional<std::string_view> header_name(std::string_view line)
{
    const std::string_view trimmed = trim(line);
    if (!trimmed.starts_with('[')) {
        return std::nullopt;
    }
    const std::size_t close = trimmed.find(']', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // "[ video ] # note" gives "video", and "[]" gives an empty name rather than nothing.
    return trim(trimmed.substr(1, close - 1));
}

std::string_view entry_key(std::string_view line)
{
    return trim(line.substr(0, line.find('=')));
}

std::string toml_quote(std::string_view s)
{
    std::string quoted = "\"";
    // A backslash goes in front of each special character, so C:\clips becomes "C:\\clips" with
    // its quotes.
    for (const char c : s) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string set_config_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value)
{
    const std::string entry = std::string(key) + " = " + std::string(value);
    std::vector<std::string> lines = split_lines(text);
    bool in_section = false;
    std::optional<std::size_t> header_index;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = header_name(lines[i])) {
            in_section = *name == section;
            if (in_section) {
                // Overwritten at each matching header, so a repeated section leaves the index of
                // its last one.
                header_index = i;
            }
            continue;
        }
        // A commented-out line such as "# fps = 60" has the key "# fps" and is not taken for the
        // entry. Lines before the first header never match, as no section is open yet.
        if (in_section && entry_key(trim(lines[i])) == key) {
            lines[i] = entry;
            return join_lines(lines);
        }
    }
    if (header_index) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header_index) + 1, entry);
    } else {
        // Setting fps to 30 in [video] on an empty text gives "\n[video]\nfps = 30\n"; the empty
        // line separates the new section from what precedes it.
        lines.insert(lines.end(), {"", "[" + std::string(section) + "]", entry});
    }
    return join_lines(lines);
}

}  // namespace vastrel
