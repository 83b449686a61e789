/*
 * Decides which programs a recording takes, by name, and passes changes of that choice between
 * threads. The settings become one filter for the system track and one for the own track.
 * SharedProgramFilter pairs the current filter with a version, so a reader that remembers the last
 * version it saw can poll cheaply.
 */
#include "audio/program_filter.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/device_match.h"

namespace vastrel::audio {

const std::string& shown_name(const ProgramNames& program)
{
    return program.application.empty() ? program.binary : program.application;
}

bool name_picks(std::string_view configured, const ProgramNames& program)
{
    // An empty string is found in any text, so without this check a blank entry would pick every
    // program.
    if (configured.empty()) {
        return false;
    }
    const std::string wanted = lower_case(configured);
    return lower_case(program.application).find(wanted) != std::string::npos ||
           lower_case(program.binary).find(wanted) != std::string::npos;
}

bool any_name_picks(std::span<const std::string> configured, const ProgramNames& program)
{
    return std::ranges::any_of(configured, [&](const std::string& name) { return name_picks(name, program); });
}

bool ProgramFilter::takes(const ProgramNames& program) const
{
    // Leaving out wins: with only "player" and leave_out "music", "Video Player" is taken and
    // "Music Player" is not.
    return (only.empty() || any_name_picks(only, program)) && !any_name_picks(leave_out, program);
}

std::string describe(const ProgramFilter& filter)
{
    const auto quoted = [](std::span<const std::string> names) {
        std::string text;
        for (const auto& name : names) {
            text += fmt::format("{}\"{}\"", text.empty() ? "" : ", ", name);
        }
        return text;
    };
    std::string text = filter.only.empty() ? "all programs except vastrel"
                                           : fmt::format("the programs named {}", quoted(filter.only));
    if (!filter.leave_out.empty()) {
        text += fmt::format(", leaving out {}", quoted(filter.leave_out));
    }
    return text;
}

bool has_own_track(const Audio& settings)
{
    return settings.system && settings.tracks == Tracks::separate && !settings.own_track.empty();
}

ProgramFilter system_filter(const Audio& settings)
{
    ProgramFilter filter{settings.system_only, settings.system_leave_out};
    // Programs with a track of their own are left out here, so they are not recorded twice.
    if (has_own_track(settings)) {
        filter.leave_out.insert(filter.leave_out.end(), settings.own_track.begin(), settings.own_track.end());
    }
    return filter;
}

// An empty own_track would make this filter take every program; has_own_track is false in that
// case.
ProgramFilter own_track_filter(const Audio& settings) { return ProgramFilter{settings.own_track, {}}; }

void SharedProgramFilter::set(ProgramFilter filter)
{
    std::lock_guard guard(mutex_);
    // An equal filter keeps the version, which spares readers a needless re-link.
    if (filter == filter_) {
        return;
    }
    filter_ = std::move(filter);
    version_.fetch_add(1, std::memory_order_release);
}

ProgramFilter SharedProgramFilter::get() const
{
    std::lock_guard guard(mutex_);
    return filter_;
}

ProgramFilter SharedProgramFilter::get(uint64_t& version) const
{
    std::lock_guard guard(mutex_);
    // Version and filter are read under one lock so that they belong together; a newer filter with
    // an older version would be reported again as a change.
    version = version_.load(std::memory_order_relaxed);
    return filter_;
}

std::optional<ProgramFilter> SharedProgramFilter::changed_since(uint64_t& seen) const
{
    // The usual case, no change, ends here without the lock.
    if (version_.load(std::memory_order_acquire) == seen) {
        return std::nullopt;
    }
    std::lock_guard guard(mutex_);
    // Read again because set() may have run since the check: with seen 3 and version 4 above, a
    // further set() makes this 5, and the filter returned is that of 5.
    seen = version_.load(std::memory_order_relaxed);
    return filter_;
}

}  // namespace vastrel::audio
