#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "notify/log.h"

namespace vastrel::test {

// Collects the messages of one log target while it lives.
class LogCapture {
public:
    explicit LogCapture(std::string_view target)
        : logger_(log::logger(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256))
    {
        sink_->set_pattern("[%l] %v");
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(logger_.sinks(), sink_); }

    std::vector<std::string> lines() const
    {
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return lines;
    }

    // How many lines equal `line` exactly.
    std::size_t count(const std::string& line) const { return std::ranges::count(lines(), line); }

    // How many lines start with `prefix`.
    std::size_t count_starting_with(std::string_view prefix) const
    {
        return std::ranges::count_if(lines(), [&](const std::string& line) { return line.starts_with(prefix); });
    }

private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The frame slots the video loop reports as skipped in `lines` (log lines in any
// format), summed.
inline int64_t skipped_slots_logged(const std::vector<std::string>& lines)
{
    constexpr std::string_view text = "video: frame slots skipped: ";
    int64_t total = 0;
    for (const auto& line : lines) {
        long long slots = 0;
        if (const auto at = line.find(text);
            at != std::string::npos && std::sscanf(line.c_str() + at + text.size(), "%lld", &slots) == 1) {
            total += slots;
        }
    }
    return total;
}

}  // namespace vastrel::test
