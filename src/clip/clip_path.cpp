/*
 * Builds a path in three steps: a date pattern is parsed and expanded, the resulting text is
 * cleaned character by character, and numbers are tried until the folder has no such entry.
 * Cleaning comes before the folder is joined on, so a slash from the pattern cannot add a
 * directory. The path is looked up, not reserved, so it can still be taken before the caller
 * creates the file.
 */
#include "clip/clip_path.h"

#include <fmt/format.h>

#include "config/config.h"

namespace vastrel {

namespace {

constexpr std::string_view reserved_characters = "<>:\"/\\|?*";

// Length of the valid UTF-8 sequence at the start of `bytes` and its code point, or
// length 0 when the first byte does not start one.
std::pair<std::size_t, char32_t> decode_utf8(std::string_view bytes)
{
    // Bytes are read unsigned, since a plain char may be negative from 0x80 up. `bytes` must not
    // be empty: the lead byte is read before the size is checked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {0, 0};
        }
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would decode to 0x2F, a slash, but two bytes must
    // give at least 0x80.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return {0, 0};
    }
    return {length, code_point};
}

}  // namespace

std::string sanitize_file_name(std::string_view name)
{
    std::string result;
    result.reserve(name.size());
    while (!name.empty()) {
        const auto [length, code_point] = decode_utf8(name);
        const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
        if (length == 0) {
            result.push_back('_');
            // One byte is dropped, not the length the lead byte promised, so what follows is
            // decoded afresh: E2 41 becomes "_A".
            name.remove_prefix(1);
            continue;
        }
        if (control || (length == 1 && reserved_characters.find(name[0]) != std::string_view::npos)) {
            result.push_back('_');
        } else {
            result.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return result;
}

std::filesystem::path clip_path(const std::filesystem::path& folder, std::string_view pattern,
                                const LocalTime& time, std::string_view extension)
{
    auto parsed = parse_date_pattern(pattern.empty() ? default_filename_pattern : pattern);
    if (!parsed) {
        parsed = parse_date_pattern(default_filename_pattern);
    }
    const std::string name = sanitize_file_name(format_date(*parsed, time));

    // lstat, not stat: a dangling symbolic link counts as taken, so a clip is never
    // written through one.
    const auto taken = [](const std::filesystem::path& candidate) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(candidate, error);
        // An entry that cannot be examined counts as free, so the loop below ends instead of
        // counting on.
        return !error && status.type() != std::filesystem::file_type::not_found;
    };
    std::filesystem::path candidate = folder / fmt::format("{}.{}", name, extension);
    for (int counter = 2; taken(candidate); ++counter) {
        candidate = folder / fmt::format("{} ({}).{}", name, counter, extension);
    }
    return candidate;
}

}  // namespace vastrel
