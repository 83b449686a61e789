#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/backlog.h"
#include "core/clip_plan.h"
#include "core/error.h"

namespace vastrel {

// How long a save waits between the video and the audio snapshots: the audio encoder
// runs 150 ms behind the clock and is served every 20 ms, so the audio for the end of
// the video snapshot arrives during this wait.
inline constexpr std::chrono::milliseconds audio_settle_time{300};

// Writes a planned clip to `path`, or to the next free name (" (2)", " (3)", …) when
// something appeared there meanwhile, and returns the path written: creates the missing
// parent folders, muxes every planned stream (also one without packets) into a file
// that gets the name only when it is complete (see ClipFile), and leaves nothing behind
// on a failure.
Result<std::filesystem::path> write_clip(const ClipPlan& plan, const std::filesystem::path& path);

struct SavedClip {
    std::filesystem::path path;
    double seconds = 0;
};

// Saves the backlog, or only its last seconds (see plan_clip), as an MP4 clip at `path`
// (see write_clip for the name) and returns where and how many seconds. The backlog
// itself is not changed; recording may go on pushing meanwhile.
Result<SavedClip> save_clip(const PacketBacklog& backlog, const std::filesystem::path& path,
                            std::optional<uint32_t> last_seconds = std::nullopt);

// What a save does to its backlog once the clip is written.
enum class AfterSave {
    keep,
    // Forgets what the clip holds, so that the next clip starts after it (at the first
    // keyframe from its end on). A failed save forgets nothing.
    clear,
};

// save_clip, and then what `after` asks of the backlog.
Result<SavedClip> save_clip(PacketBacklog& backlog, const std::filesystem::path& path,
                            std::optional<uint32_t> last_seconds, AfterSave after);

// A length for saving only the last seconds: 1 up to the configured backlog length.
Result<> check_last_seconds(uint32_t seconds, uint32_t backlog_seconds);

// What a save thread reports: the clip, or why there is none.
using SaveOutcome = Result<SavedClip>;

// Runs save_clip on a thread of its own, hands the outcome to `send` (after the backlog
// was cleared, when asked), and then drops its backlog reference, which frees the
// backlog when recording has restarted meanwhile.
std::jthread start_save_thread(std::filesystem::path path, std::shared_ptr<PacketBacklog> backlog,
                               std::function<void(SaveOutcome)> send,
                               std::optional<uint32_t> last_seconds = std::nullopt,
                               AfterSave after = AfterSave::keep);

}  // namespace vastrel
