#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"

namespace vastrel::audio {

// The names a program's sound goes by: the stream's application name, as the desktop's
// sound settings show it, and the file name of the program's binary. Either may be empty.
struct ProgramNames {
    std::string application;
    std::string binary;
    bool operator==(const ProgramNames&) const = default;
};

// The name the tray menu shows and writes: the application name, else the binary's.
const std::string& shown_name(const ProgramNames& program);

// Whether one configured name picks the program: it is contained, in any case, in the
// application name or the binary's name. An empty name picks nothing.
bool name_picks(std::string_view configured, const ProgramNames& program);
bool any_name_picks(std::span<const std::string> configured, const ProgramNames& program);

// Which programs one capture records: when `only` is not empty, those it picks; never
// those `leave_out` picks.
struct ProgramFilter {
    std::vector<std::string> only;
    std::vector<std::string> leave_out;
    bool takes(const ProgramNames& program) const;
    // Takes every program.
    bool is_everyone() const { return only.empty() && leave_out.empty(); }
    bool operator==(const ProgramFilter&) const = default;
};

// What a capture with this filter records, for the log: "all programs except vastrel",
// `the programs named "game"`, each followed by `, leaving out "discord"` as it says.
std::string describe(const ProgramFilter& filter);

// With separate tracks (and system audio on), a non-empty [audio] own_track adds a track.
bool has_own_track(const Audio& settings);
// System audio: the configured lists, less the programs of the own track when it exists.
ProgramFilter system_filter(const Audio& settings);
// The own track: only its programs.
ProgramFilter own_track_filter(const Audio& settings);

// A filter that the recording's owner changes while a capture thread uses it.
// Threads: any thread sets; readers ask whether it changed since the version they saw,
// which costs one atomic load while nothing changes.
class SharedProgramFilter {
public:
    explicit SharedProgramFilter(ProgramFilter filter) : filter_(std::move(filter)) {}

    void set(ProgramFilter filter);
    ProgramFilter get() const;
    // The filter with its version, for changed_since.
    ProgramFilter get(uint64_t& version) const;
    // The filter when its version differs from `seen` (and `seen` becomes its version).
    std::optional<ProgramFilter> changed_since(uint64_t& seen) const;

private:
    mutable std::mutex mutex_;
    ProgramFilter filter_;
    std::atomic<uint64_t> version_{0};
};

}  // namespace vastrel::audio
