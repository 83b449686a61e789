#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "clip/save.h"
#include "core/error.h"

namespace vastrel {

// What became of one disk backlog left by a program that ended without removing it (a
// kill, a crash): its clip, nothing when it held no keyframe (it is removed all the
// same), or why there is no clip (its files are then kept).
struct Recovery {
    std::filesystem::path folder;
    Result<std::optional<SavedClip>> outcome;
};

// Writes each backlog folder under `cache_folder` whose lock nobody holds as a clip
// (see write_clip) at the path `clip_path` gives for it, and removes the folder once the
// clip is written. A clip holds the complete records from the first keyframe on: a
// record cut short or damaged ends its block's part. Folders of running programs are
// passed over.
std::vector<Recovery> recover_backlogs(const std::filesystem::path& cache_folder,
                                       const std::function<std::filesystem::path()>& clip_path);

// Runs recover_backlogs on a thread of its own and hands what it did to `send`, also
// when there was nothing to recover.
std::jthread start_recovery_thread(std::filesystem::path cache_folder,
                                   std::function<std::filesystem::path()> clip_path,
                                   std::function<void(std::vector<Recovery>)> send);

}  // namespace vastrel
