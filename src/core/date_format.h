#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace vastrel {

// A local date and time as the clock shows it, with its offset from UTC.
struct LocalTime {
    int year = 1970;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-60 (leap second)
    int utc_offset_seconds = 0;
    std::string zone_abbreviation;  // "CET", "UTC", …; may be empty

    bool operator==(const LocalTime&) const = default;
};

// The current local date and time of this machine's time zone.
LocalTime current_local_time();

// One strftime-style conversion: "%" [padding] [":"] letter.
struct DateConversion {
    // '\0' = the conversion's own padding, '-' = none, '_' = spaces, '0' = zeros.
    char padding = '\0';
    bool colon = false;  // only with 'z': "+hh:mm"
    char letter = 'Y';

    bool operator==(const DateConversion&) const = default;
};

// Literal text or a conversion, in pattern order.
using DatePatternItem = std::variant<std::string, DateConversion>;
using DatePattern = std::vector<DatePatternItem>;

// Parses a whole strftime-style pattern. Fails on the first conversion the formatter
// does not know (including a lone "%" at the end), naming it and its byte position.
Result<DatePattern> parse_date_pattern(std::string_view pattern);

// The check for a configured file-name pattern: accepts exactly the patterns that
// format_date formats.
Result<> check_date_pattern(std::string_view pattern);

// Expands a parsed pattern. Names of months and weekdays are English.
std::string format_date(const DatePattern& pattern, const LocalTime& time);

// Parses and expands in one step.
Result<std::string> format_date(std::string_view pattern, const LocalTime& time);

}  // namespace vastrel
