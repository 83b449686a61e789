/*
 * Runs a recording pipeline for a fixed time on the calling thread and then saves its backlog as
 * one clip. A pipeline that does not start or a clip that cannot be saved is returned as an error;
 * configuration messages are only logged.
 */
#include "app/modes/clip_mode.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "clip/clip_path.h"
#include "clip/save.h"
#include "config/config_file.h"
#include "core/date_format.h"
#include "notify/log.h"
#include "notify/sound.h"
#include "pipeline/pipeline.h"

namespace vastrel {
namespace {

// Beyond any real recording; keeps the wait's duration from overflowing.
constexpr uint64_t max_wait_seconds = uint64_t{1} << 40;

}  // namespace

Result<> run_clip_mode(uint64_t seconds, const std::filesystem::path& config_path, bool sound)
{
    auto loaded = load_config(config_path);
    for (const auto& message : loaded.messages) {
        log::warn(log::main, "configuration: {}", message);
    }
    const Config& config = loaded.config;

    auto pipeline = RecordingPipeline::start(config);
    if (!pipeline) {
        return std::unexpected(pipeline.error());
    }
    if (sound) {
        // This second comes on top of the wait below: with sound, 15 seconds record for at least
        // 16.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        notify::play_sound(config.notify.volume, false);
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, max_wait_seconds)));
    // A failure during the wait is only logged, and what the backlog holds is still saved.
    if (auto failure = pipeline->check()) {
        log::error(log::main, "{}", *failure);
    }

    // The time is taken after the wait, so the name carries the recording's end.
    const auto path = clip_path(output_dir(config), config.output.filename, current_local_time());
    auto saved = save_clip(*pipeline->backlog(), path);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    log::info(log::main, "saved {:.2f} s, backlog {} bytes, {}", saved->seconds, backlog_bytes(*pipeline->backlog()),
              saved->path.string());
    return {};
}

}  // namespace vastrel
