#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace vastrel::log {

// "2026-03-01T14:05:09.1234567+01:00": local RFC 3339 time at 100-ns resolution,
// trailing zeros of the fraction cut, "Z" for a zero offset.
std::string format_timestamp(std::chrono::system_clock::time_point time, std::chrono::minutes utc_offset);

// One whole log line: time, "[LEVEL]", the message and a line feed.
std::string format_line(std::chrono::system_clock::time_point time, std::chrono::minutes utc_offset,
                        spdlog::level::level_enum level, std::string_view message);

// The local UTC offset now; zero when the system cannot tell.
std::chrono::minutes local_utc_offset();

}  // namespace vastrel::log
