/*
 * Builds the text of a log line from a time, a UTC offset, a level and a message. format_line puts
 * the level name and message after the output of format_timestamp. The offset is passed in rather
 * than looked up, so the result depends on the arguments alone; local_utc_offset supplies the
 * system's value.
 */
#include "notify/log_line.h"

#include <ctime>

#include <fmt/format.h>

namespace vastrel::log {

std::string format_timestamp(std::chrono::system_clock::time_point time, std::chrono::minutes utc_offset)
{
    using namespace std::chrono;
    const auto ticks = duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(time.time_since_epoch());
    // Shifting the instant by the offset lets the UTC calendar types below yield local date and
    // clock fields.
    const auto local = sys_days{} + ticks + utc_offset;
    // floor rounds towards the past, so a time before 1970 still gets the right day and a clock
    // that is not negative.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(local - day)};
    const int64_t fraction_ticks = (local - floor<seconds>(local)).count();

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (fraction_ticks != 0) {
        // Padding to seven digits keeps the place value: 5000 ticks become "0005000", then "0005".
        // The fraction is not zero here, so a digit always remains.
        std::string digits = fmt::format("{:07}", fraction_ticks);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    if (utc_offset.count() == 0) {
        text += 'Z';
    } else {
        // The sign is split off first so that hours and minutes both come out positive: -90 gives
        // "-01:30".
        const auto magnitude = utc_offset.count() < 0 ? -utc_offset.count() : utc_offset.count();
        text += fmt::format("{}{:02}:{:02}", utc_offset.count() < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return text;
}

std::string format_line(std::chrono::system_clock::time_point time, std::chrono::minutes utc_offset,
                        spdlog::level::level_enum level, std::string_view message)
{
    // Stays in force for info and for levels not named below; critical is folded into ERROR.
    std::string_view name = "INFO";
    if (level == spdlog::level::err || level == spdlog::level::critical) {
        name = "ERROR";
    } else if (level == spdlog::level::warn) {
        name = "WARN";
    } else if (level == spdlog::level::debug) {
        name = "DEBUG";
    } else if (level == spdlog::level::trace) {
        name = "TRACE";
    }
    return fmt::format("{} [{}] {}\n", format_timestamp(time, utc_offset), name, message);
}

std::chrono::minutes local_utc_offset()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return std::chrono::minutes(0);
    }
    // tm_gmtoff is in seconds and includes daylight saving; 3600 becomes 60 minutes.
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace vastrel::log
