// Feeds arbitrary file-name patterns and local times to the clip naming code and checks
// the promises a save relies on: a pattern that parses also formats, the same way
// whether parsed first or not; a pattern that does not parse falls back to the default;
// the sanitised name is one path component of valid UTF-8 without a reserved or
// control character; and the clip path is that name plus ".mp4" inside the folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "clip/clip_path.h"
#include "config/config.h"
#include "core/date_format.h"
#include "core/utf8.h"

namespace {

// Nothing can be created in /proc/self, so no candidate exists and none is left behind.
const std::filesystem::path folder = "/proc/self/vastrel-clips";

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Takes bytes from the front of the input; zeros once it is used up.
struct ByteReader {
    std::string_view bytes;

    unsigned next()
    {
        if (bytes.empty()) {
            return 0;
        }
        const auto value = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        return value;
    }
    unsigned next16() { return next() << 8 | next(); }
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Any date and time the system clock can show: a valid calendar day of a year between
// -32768 and 32767, a leap second now and then, offsets up to ±15:59 and a short zone name.
vastrel::LocalTime local_time_from(ByteReader& reader)
{
    static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    vastrel::LocalTime time;
    time.year = static_cast<int16_t>(reader.next16());
    time.month = static_cast<int>(reader.next() % 12) + 1;
    const int month_days = days_in_month[time.month - 1] + (time.month == 2 && is_leap(time.year) ? 1 : 0);
    time.day = static_cast<int>(reader.next() % static_cast<unsigned>(month_days)) + 1;
    time.hour = static_cast<int>(reader.next() % 24);
    time.minute = static_cast<int>(reader.next() % 60);
    time.second = static_cast<int>(reader.next() % 61);
    time.utc_offset_seconds = (static_cast<int>(reader.next16() % (2 * 960 + 1)) - 960) * 60;
    const unsigned zone_length = reader.next() % 6;
    for (unsigned i = 0; i < zone_length; ++i) {
        time.zone_abbreviation.push_back(static_cast<char>('A' + reader.next() % 26));
    }
    return time;
}

std::size_t code_points(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

void check_sanitized(std::string_view name)
{
    const std::string clean = vastrel::sanitize_file_name(name);
    require(vastrel::is_valid_utf8(clean));
    require(clean.find_first_of(std::string_view("<>:\"/\\|?*\0", 10)) == std::string::npos);
    for (const char c : clean) {
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    for (std::size_t i = 0; i + 1 < clean.size(); ++i) {
        require(!(static_cast<unsigned char>(clean[i]) == 0xC2 && static_cast<unsigned char>(clean[i + 1]) <= 0x9F));
    }
    require(vastrel::sanitize_file_name(clean) == clean);
    // Valid text is replaced character by character: nothing is dropped or trimmed.
    if (vastrel::is_valid_utf8(name)) {
        require(code_points(clean) == code_points(name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{std::string_view(reinterpret_cast<const char*>(data), size)};
    const vastrel::LocalTime time = local_time_from(reader);
    const std::string_view pattern = reader.bytes;

    const auto parsed = vastrel::parse_date_pattern(pattern);
    require(parsed.has_value() == vastrel::check_date_pattern(pattern).has_value());
    const auto formatted = vastrel::format_date(pattern, time);
    require(formatted.has_value() == parsed.has_value());

    std::string expected_name;
    if (parsed) {
        require(*formatted == vastrel::format_date(*parsed, time));
        // Conversions produce ASCII, so valid text stays valid.
        if (vastrel::is_valid_utf8(pattern)) {
            require(vastrel::is_valid_utf8(*formatted));
        }
        if (pattern.find('%') == std::string_view::npos) {
            require(*formatted == pattern);
        }
        expected_name = pattern.empty() ? *vastrel::format_date(vastrel::default_filename_pattern, time) : *formatted;
    } else {
        expected_name = *vastrel::format_date(vastrel::default_filename_pattern, time);
    }
    check_sanitized(expected_name);
    check_sanitized(pattern);

    // The folder does not exist, so the first candidate is the result.
    const std::filesystem::path clip = vastrel::clip_path(folder, pattern, time);
    require(clip.parent_path() == folder);
    require(clip.filename().string() == vastrel::sanitize_file_name(expected_name) + ".mp4");
    return 0;
}
