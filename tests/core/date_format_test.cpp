/*
 * Tests date patterns: format_date expands a pattern against a LocalTime, check_date_pattern
 * validates one without a time, and current_local_time reads the clock in the process's zone.
 * Tables fix individual conversions, flags and error messages, and a sweep compares the output
 * with strftime. LocalTime is passed in as plain fields, so the formatting tests do not depend on
 * the machine's zone. The test that does depend on it changes TZ, which the whole process shares,
 * and so uses a fixture that puts it back.
 */
#include "core/date_format.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

// The offset is in seconds east of UTC; an empty zone makes %Z print the offset instead.
LocalTime at(int year, int month, int day, int hour, int minute, int second, int offset = 0,
             std::string zone = {})
{
    return LocalTime{year, month, day, hour, minute, second, offset, std::move(zone)};
}

struct FormatCase {
    std::string_view pattern;
    LocalTime time;
    std::string_view expected;
};

TEST(DateFormat, ExpandsConversions)
{
    const LocalTime morning = at(2026, 1, 2, 3, 4, 5, 3600, "CET");
    // Second 60 is a leap second and has to be printed as it stands. The negative offset with half
    // an hour shows that the sign applies to hours and minutes together: -0530.
    const LocalTime afternoon = at(2026, 12, 31, 14, 5, 60, -(5 * 3600 + 30 * 60));
    // The flags change the padding: - drops it, _ pads with spaces and 0 with zeros. %s goes back
    // to UTC through the offset, so 03:04:05 at +3600 counts as 02:04:05. %G and %V follow ISO
    // 8601 weeks: 1 January 2027 is a Friday and still belongs to week 53 of 2026.
    const FormatCase cases[] = {
        {"vastrel_%Y-%m-%d_%H-%M-%S", morning, "vastrel_2026-01-02_03-04-05"},
        {"%y %C", morning, "26 20"},
        {"%b %h %B", morning, "Jan Jan January"},
        {"%a %A", morning, "Fri Friday"},
        {"%e|%-d|%_d|%0e", morning, " 2|2| 2|02"},
        {"%-m/%-H/%_M/%0S", morning, "1/3/ 4/05"},
        {"%j %-j %_j", morning, "002 2   2"},
        {"%I %l %p %P", morning, "03  3 AM am"},
        {"%I %l %p %P", afternoon, "02  2 PM pm"},
        {"%I %p", at(2026, 5, 5, 0, 0, 0), "12 AM"},
        {"%I %p", at(2026, 5, 5, 12, 0, 0), "12 PM"},
        {"%F %T", morning, "2026-01-02 03:04:05"},
        {"%D %R", afternoon, "12/31/26 14:05"},
        {"%r", afternoon, "02:05:60 PM"},
        {"%c", morning, "Fri Jan  2 03:04:05 2026"},
        {"%v", morning, " 2-Jan-2026"},
        {"%z %:z %Z", morning, "+0100 +01:00 CET"},
        {"%z %:z %Z", afternoon, "-0530 -05:30 -05:30"},
        {"%+", morning, "2026-01-02T03:04:05+01:00"},
        {"%s", morning, "1767319445"},
        {"%s", at(1970, 1, 1, 0, 0, 0), "0"},
        {"%w %u", at(2026, 1, 4, 0, 0, 0), "0 7"},
        {"%G-W%V-%u", at(2027, 1, 1, 0, 0, 0), "2026-W53-5"},
        {"%G-W%V-%u %g", at(2024, 12, 30, 0, 0, 0), "2025-W01-1 25"},
        {"100%% %%Y", morning, "100% %Y"},
        {"a%tb%nc", morning, "a\tb\nc"},
        {"Aufnahme %d. März", morning, "Aufnahme 02. März"},
        {"", morning, ""},
        {"%Y", at(812, 3, 1, 0, 0, 0), "0812"},
    };
    for (const FormatCase& c : cases) {
        const auto formatted = format_date(c.pattern, c.time);
        ASSERT_TRUE(formatted) << c.pattern << ": " << formatted.error().to_string();
        EXPECT_EQ(*formatted, c.expected) << c.pattern;
    }
}

// The C library's strftime in the C locale is the reference for every conversion the
// two share; a run over year ends exercises the week numbers.
TEST(DateFormat, AgreesWithTheCLibraryOverYearEnds)
{
    const char* shared = "%Y %C %y %G %g %m %b %h %B %d %e %a %A %w %u %U %W %V %j %D %F %H %k %I "
                         "%l %p %P %M %S %R %T %r %c %z %x %X";
    for (int year : {1999, 2000, 2004, 2020, 2021, 2026, 2027, 2032, 2100}) {
        for (int offset_days = -10; offset_days <= 10; ++offset_days) {
            std::tm fields{};
            fields.tm_year = year - 1900;
            fields.tm_mon = 0;
            // Runs from -9 to 11, where -9 stands for 22 December of the year before; timegm turns
            // that into a real date.
            fields.tm_mday = 1 + offset_days;
            // Gives 14 to 23 before the new year and 0 to 10 from then on, so both halves of the
            // day occur.
            fields.tm_hour = (offset_days + 24) % 24;
            fields.tm_min = 7;
            fields.tm_sec = 9;
            const std::time_t utc = timegm(&fields);  // normalises the date fields
            // Fills in the weekday and the day of the year, which the week conversions need. It
            // also resets the offset to zero, so tm_gmtoff is set after it.
            gmtime_r(&utc, &fields);
            fields.tm_gmtoff = 2 * 3600 + 45 * 60;
            char expected[512];
            ASSERT_GT(std::strftime(expected, sizeof expected, shared, &fields), 0u);

            const LocalTime time = at(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                      fields.tm_hour, fields.tm_min, fields.tm_sec, fields.tm_gmtoff);
            const auto formatted = format_date(shared, time);
            ASSERT_TRUE(formatted);
            EXPECT_EQ(*formatted, expected);
        }
    }
}

TEST(DateFormat, RejectsUnknownAndIncompleteConversions)
{
    // The quoted text ends at the character that cannot be accepted, so %5Y is reported as %5, and
    // %ä keeps both bytes of its letter. The position is the offset of the percent sign: 8 in
    // clip_%Y_%q.
    const struct {
        std::string_view pattern;
        std::string_view message;
    } cases[] = {
        {"%Q-clip", "unknown conversion \"%Q\" at position 0"},
        {"clip_%Y_%q", "unknown conversion \"%q\" at position 8"},
        {"%-Q", "unknown conversion \"%-Q\" at position 0"},
        {"%:Y", "unknown conversion \"%:Y\" at position 0"},
        {"%5Y", "unknown conversion \"%5\" at position 0"},
        {"%EY", "unknown conversion \"%E\" at position 0"},
        {"%-%", "unknown conversion \"%-%\" at position 0"},
        {"%ä", "unknown conversion \"%ä\" at position 0"},
        {"clip%", "incomplete conversion \"%\" at the end"},
        {"clip%-", "incomplete conversion \"%-\" at the end"},
    };
    for (const auto& c : cases) {
        const auto checked = check_date_pattern(c.pattern);
        ASSERT_FALSE(checked) << c.pattern;
        EXPECT_EQ(checked.error().to_string(), c.message);
        EXPECT_FALSE(format_date(c.pattern, LocalTime{}));
    }
}

TEST(DateFormat, AcceptsWhatItFormats)
{
    for (std::string_view pattern : {"vastrel_%Y-%m-%d_%H-%M-%S", "plain", "%%Q", "%:z", "%_H%0M%-S"}) {
        EXPECT_TRUE(check_date_pattern(pattern)) << pattern;
    }
}

// Sets TZ for one test and restores it after.
class TimeZone : public testing::Test {
protected:
    void TearDown() override
    {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library keeps the zone it has parsed, so a change to TZ takes effect reliably only
        // after tzset.
        tzset();
    }

    void use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    // Read when the fixture is built, before a test can call use. It is copied because a later
    // setenv may invalidate the pointer from getenv.
    std::optional<std::string> saved_ =
        std::getenv("TZ") != nullptr ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(TimeZone, CurrentLocalTimeFollowsTheZone)
{
    const struct {
        const char* zone;
        int offset_seconds;
        std::string_view abbreviation;
    } cases[] = {
        {"UTC0", 0, "UTC"},
        {"XYZ-5:30", 5 * 3600 + 30 * 60, "XYZ"},  // POSIX signs are inverted: 5:30 east of UTC
        {"ABC+7", -7 * 3600, "ABC"},
    };
    for (const auto& c : cases) {
        use(c.zone);
        // The two readings bracket the call, so the check holds even if a second passes in
        // between.
        const std::time_t before = std::time(nullptr);
        const LocalTime now = current_local_time();
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(now.utc_offset_seconds, c.offset_seconds) << c.zone;
        EXPECT_EQ(now.zone_abbreviation, c.abbreviation) << c.zone;
        // The wall clock shown, taken back to UTC by the zone's offset, is the moment read.
        std::tm shown{};
        shown.tm_year = now.year - 1900;
        shown.tm_mon = now.month - 1;
        shown.tm_mday = now.day;
        shown.tm_hour = now.hour;
        shown.tm_min = now.minute;
        shown.tm_sec = now.second;
        const std::time_t moment = timegm(&shown) - c.offset_seconds;
        EXPECT_GE(moment, before) << c.zone;
        EXPECT_LE(moment, after) << c.zone;
    }
}

}  // namespace
}  // namespace vastrel
