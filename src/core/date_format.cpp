/*
 * Formats local time by strftime-like patterns. Parsing splits a pattern into literal texts and
 * conversions and rejects whatever it does not know, so formatting a parsed pattern has no error
 * to report. Formatting derives the calendar facts once from the date fields, then appends item
 * after item to one string. Combined conversions such as "%F" are expanded by running their parts
 * through the same function as single ones.
 */
#include "core/date_format.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vastrel {

namespace {

// Has to agree with the switch in append_conversion: a letter missing here is refused by the
// parser, and one without a case there would print nothing.
constexpr std::string_view known_letters = "YCyGgmbhBdeaAwuUWVjDFvxHkIlPpMSRTXrcZzs+tn";

constexpr std::array<std::string_view, 12> month_names = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> weekday_names = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Calendar facts derived once per formatting from the date fields.
struct Calendar {
    std::chrono::sys_days days;
    unsigned weekday;      // 0 = Sunday
    unsigned iso_weekday;  // 1 = Monday … 7 = Sunday
    int year_day;          // 0-based
    int iso_year;
    int iso_week;
};

Calendar calendar_of(const LocalTime& time)
{
    using namespace std::chrono;
    const year y{time.year};
    const sys_days days{y / month{static_cast<unsigned>(time.month)} /
                        day{static_cast<unsigned>(time.day)}};
    const weekday wd{days};
    // The ISO week belongs to the year that holds its Thursday.
    const sys_days thursday = days + std::chrono::days{4 - static_cast<int>(wd.iso_encoding())};
    // Friday 1 January 2027 has its Thursday on 31 December 2026, day 364 counted from 0, so it
    // falls in week 364 / 7 + 1 = 53 of 2026.
    const year iso_year = year_month_day{thursday}.year();
    return Calendar{
        .days = days,
        .weekday = wd.c_encoding(),
        .iso_weekday = wd.iso_encoding(),
        .year_day = static_cast<int>((days - sys_days{y / January / 1}).count()),
        .iso_year = static_cast<int>(iso_year),
        .iso_week = static_cast<int>((thursday - sys_days{iso_year / January / 1}).count() / 7 + 1),
    };
}

// Division rounds down instead of towards zero, so the remainder is not negative for a positive
// divisor: year −1 gives century −1 and two-digit year 99.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int floor_mod(int a, int b) { return a - floor_div(a, b) * b; }

void append_number(std::string& out, long long value, int width, char own_padding, char padding)
{
    // A flag from the pattern overrides the conversion's own padding, and '\0' means that none was
    // given. '-' turns padding off, '_' pads with spaces and the rest with zeros.
    const char pad = padding != '\0' ? padding : own_padding;
    // The sign goes out before the padding and is not counted in the width: −5 at width 4 becomes
    // "-0005".
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    const std::string digits = std::to_string(value);
    if (pad != '-') {
        for (int i = static_cast<int>(digits.size()); i < width; ++i) {
            out.push_back(pad == '_' ? ' ' : '0');
        }
    }
    out += digits;
}

void append_offset(std::string& out, int offset_seconds, bool colon)
{
    // The sign is taken from the whole offset, because the hours alone can lose it: −1800 seconds
    // is 0 hours and 30 minutes, written "-0030". Leftover seconds are dropped.
    out.push_back(offset_seconds < 0 ? '-' : '+');
    const int minutes = std::abs(offset_seconds) / 60;
    append_number(out, minutes / 60, 2, '0', '\0');
    if (colon) {
        out.push_back(':');
    }
    append_number(out, minutes % 60, 2, '0', '\0');
}

// Declared ahead because this function and append_composite call each other. The recursion ends
// after one level, as the combinations are made of single conversions only.
void append_conversion(std::string& out, DateConversion conversion, const LocalTime& t,
                       const Calendar& c);

// Expands a fixed combination such as "%Y-%m-%d"; its own parts use their own padding.
void append_composite(std::string& out, std::string_view pattern, const LocalTime& t,
                      const Calendar& c)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%') {
            // Reads the next character without a bounds check, so a pattern passed here must not
            // end in '%' and can carry no flags.
            append_conversion(out, DateConversion{.letter = pattern[++i]}, t, c);
        } else {
            out.push_back(pattern[i]);
        }
    }
}

void append_conversion(std::string& out, DateConversion conversion, const LocalTime& t,
                       const Calendar& c)
{
    // Only the numeric cases use the flag; names, combinations and offsets ignore it.
    const char pad = conversion.padding;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    // The index is not checked, so the month must be 1 to 12.
    const std::string_view month_name = month_names[static_cast<std::size_t>(t.month - 1)];
    const std::string_view weekday_name = weekday_names[c.weekday];
    switch (conversion.letter) {
    case 'Y': append_number(out, t.year, 4, '0', pad); break;
    case 'C': append_number(out, floor_div(t.year, 100), 2, '0', pad); break;
    case 'y': append_number(out, floor_mod(t.year, 100), 2, '0', pad); break;
    case 'G': append_number(out, c.iso_year, 4, '0', pad); break;
    case 'g': append_number(out, floor_mod(c.iso_year, 100), 2, '0', pad); break;
    case 'm': append_number(out, t.month, 2, '0', pad); break;
    case 'b':
    case 'h': out += month_name.substr(0, 3); break;
    case 'B': out += month_name; break;
    case 'd': append_number(out, t.day, 2, '0', pad); break;
    case 'e': append_number(out, t.day, 2, '_', pad); break;
    case 'a': out += weekday_name.substr(0, 3); break;
    case 'A': out += weekday_name; break;
    case 'w': append_number(out, c.weekday, 1, '0', pad); break;
    case 'u': append_number(out, c.iso_weekday, 1, '0', pad); break;
    // Weeks start on Sunday, and the days before the first Sunday are week 0. If 1 January is a
    // Thursday, it gives (0 + 7 − 4) / 7 = 0, and Sunday the 4th gives (3 + 7 − 0) / 7 = 1.
    case 'U': append_number(out, (c.year_day + 7 - static_cast<int>(c.weekday)) / 7, 2, '0', pad); break;
    case 'W':
        // The same count with weeks from Monday, which iso_weekday − 1 maps to 0. In that year
        // Sunday the 4th is still (3 + 7 − 6) / 7 = 0, and Monday the 5th is (4 + 7 − 0) / 7 = 1.
        append_number(out, (c.year_day + 7 - static_cast<int>(c.iso_weekday - 1)) / 7, 2, '0', pad);
        break;
    case 'V': append_number(out, c.iso_week, 2, '0', pad); break;
    case 'j': append_number(out, c.year_day + 1, 3, '0', pad); break;
    case 'D':
    case 'x': append_composite(out, "%m/%d/%y", t, c); break;
    case 'F': append_composite(out, "%Y-%m-%d", t, c); break;
    case 'v': append_composite(out, "%e-%b-%Y", t, c); break;
    case 'H': append_number(out, t.hour, 2, '0', pad); break;
    case 'k': append_number(out, t.hour, 2, '_', pad); break;
    case 'I': append_number(out, hour12, 2, '0', pad); break;
    case 'l': append_number(out, hour12, 2, '_', pad); break;
    case 'P': out += t.hour < 12 ? "am" : "pm"; break;
    case 'p': out += t.hour < 12 ? "AM" : "PM"; break;
    case 'M': append_number(out, t.minute, 2, '0', pad); break;
    case 'S': append_number(out, t.second, 2, '0', pad); break;
    case 'R': append_composite(out, "%H:%M", t, c); break;
    case 'T':
    case 'X': append_composite(out, "%H:%M:%S", t, c); break;
    case 'r': append_composite(out, "%I:%M:%S %p", t, c); break;
    case 'c': append_composite(out, "%a %b %e %H:%M:%S %Y", t, c); break;
    case '+':
        append_composite(out, "%Y-%m-%dT%H:%M:%S", t, c);
        append_offset(out, t.utc_offset_seconds, true);
        break;
    case 'z': append_offset(out, t.utc_offset_seconds, conversion.colon); break;
    case 'Z':
        // Without an abbreviation the zone is written as an offset such as "+01:00".
        if (t.zone_abbreviation.empty()) {
            append_offset(out, t.utc_offset_seconds, true);
        } else {
            out += t.zone_abbreviation;
        }
        break;
    case 's': {
        // The local fields are counted as if they were UTC, and taking off the offset then gives
        // Unix time: 01:00:00 on 1 January 1970 at offset 3600 is 3600 − 3600 = 0. The cast widens
        // the day count before the multiplication.
        const long long local_seconds = static_cast<long long>(c.days.time_since_epoch().count()) * 86'400 +
                                        t.hour * 3'600 + t.minute * 60 + t.second;
        append_number(out, local_seconds - t.utc_offset_seconds, 1, '0', pad);
        break;
    }
    case 't': out.push_back('\t'); break;
    case 'n': out.push_back('\n'); break;
    default: break;  // the parser admits only the letters above
    }
}

// The bytes of the conversion that starts at `start` and ends at `last`, with any
// UTF-8 continuation bytes that follow, so an error message never splits a character.
std::string_view specification_text(std::string_view pattern, std::size_t start, std::size_t last)
{
    std::size_t end = std::min(last + 1, pattern.size());
    // If a two-byte character follows '%', the parser stops at its first byte, and this loop adds
    // the second.
    while (end < pattern.size() && (static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return pattern.substr(start, end - start);
}

}  // namespace

LocalTime current_local_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    // The tm fields count years from 1900 and months from 0, while LocalTime holds the calendar
    // year and months from 1.
    return LocalTime{
        .year = fields.tm_year + 1900,
        .month = fields.tm_mon + 1,
        .day = fields.tm_mday,
        .hour = fields.tm_hour,
        .minute = fields.tm_min,
        .second = fields.tm_sec,
        .utc_offset_seconds = static_cast<int>(fields.tm_gmtoff),
        .zone_abbreviation = fields.tm_zone != nullptr ? fields.tm_zone : "",
    };
}

// Walks the pattern once, gathering plain characters in `literal` and storing them as one item
// when a conversion or the end follows. "a%%b%H" becomes the text "a%b" and the conversion H. An
// empty pattern gives an empty list.
Result<DatePattern> parse_date_pattern(std::string_view pattern)
{
    DatePattern items;
    std::string literal;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            literal.push_back(pattern[i]);
            continue;
        }
        const std::size_t start = i++;
        if (i < pattern.size() && pattern[i] == '%') {
            literal.push_back('%');
            continue;
        }
        DateConversion conversion;
        // At most one padding flag is read, and it must precede the colon: "%-:z" parses, "%:-z"
        // does not.
        if (i < pattern.size() && (pattern[i] == '-' || pattern[i] == '_' || pattern[i] == '0')) {
            conversion.padding = pattern[i++];
        }
        if (i < pattern.size() && pattern[i] == ':') {
            conversion.colon = true;
            ++i;
        }
        // Reached when the pattern ends after '%' or after its flags, as in "%-"; it guards the
        // read of the letter below.
        if (i >= pattern.size()) {
            return fail("incomplete conversion \"{}\" at the end", pattern.substr(start));
        }
        conversion.letter = pattern[i];
        if (known_letters.find(conversion.letter) == std::string_view::npos ||
            (conversion.colon && conversion.letter != 'z')) {
            return fail("unknown conversion \"{}\" at position {}",
                        specification_text(pattern, start, i), start);
        }
        if (!literal.empty()) {
            items.emplace_back(std::move(literal));
            // A moved-from string has unspecified content, so it is emptied before it gathers the
            // next text.
            literal.clear();
        }
        items.emplace_back(conversion);
    }
    if (!literal.empty()) {
        items.emplace_back(std::move(literal));
    }
    return items;
}

Result<> check_date_pattern(std::string_view pattern)
{
    auto parsed = parse_date_pattern(pattern);
    if (!parsed) {
        return std::unexpected(std::move(parsed).error());
    }
    return {};
}

std::string format_date(const DatePattern& pattern, const LocalTime& time)
{
    // Computed even for a pattern of plain text, so the date fields must be valid in any case.
    const Calendar calendar = calendar_of(time);
    std::string out;
    for (const DatePatternItem& item : pattern) {
        if (const auto* text = std::get_if<std::string>(&item)) {
            out += *text;
        } else {
            append_conversion(out, std::get<DateConversion>(item), time, calendar);
        }
    }
    return out;
}

// Parses on each call and passes on the parser's error; the overload above skips both for a
// pattern that is already parsed.
Result<std::string> format_date(std::string_view pattern, const LocalTime& time)
{
    auto parsed = parse_date_pattern(pattern);
    if (!parsed) {
        return std::unexpected(std::move(parsed).error());
    }
    return format_date(*parsed, time);
}

}  // namespace vastrel
