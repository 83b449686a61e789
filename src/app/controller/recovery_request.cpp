/*
 * Starts the recovery of backlogs left on disk and reports how it went. The work runs on a thread
 * of its own, and its results come back through the controller's channel as a Recovered event. The
 * report logs each result but shows at most one toast.
 */
#include <fmt/format.h>

#include "app/controller/app_controller.h"
#include "app/controller/save_notice.h"
#include "clip/clip_path.h"
#include "core/utf8.h"
#include "notify/log.h"

namespace vastrel {

void AppController::recover_left_backlogs()
{
    const std::filesystem::path folder = output_dir(config_);
    const std::string pattern = config_.output.filename;
    // Folder and pattern are captured by value, so a later change of config_ does not reach the
    // names. The time is read at each call, not when the recovery starts.
    auto named = [folder, pattern] {
        const std::filesystem::path path = clip_path(folder, pattern, current_local_time());
        return path.parent_path() / (std::string(recovered_name_prefix) + path.filename().string());
    };
    // The callback captures the channel and not `this`, so it touches no controller state itself.
    recovery_thread_ = start_recovery_thread(cache_dir(), std::move(named), [channel = channel_](auto recoveries) {
        channel->send(AppEvent::Recovered{std::move(recoveries)});
    });
}

void AppController::tell_recoveries(const std::vector<Recovery>& recoveries)
{
    const Recovery* failed = nullptr;
    const SavedClip* saved = nullptr;
    for (const Recovery& recovery : recoveries) {
        if (!recovery.outcome) {
            log::error(log::app, "the backlog left in {} could not be saved, its files are kept: {}",
                       recovery.folder.string(), recovery.outcome.error().to_string());
            // The first failure is kept for the toast, later ones are only logged. The pointer
            // leads into `recoveries`, which outlives it.
            failed = failed ? failed : &recovery;
        } else if (*recovery.outcome) {
            // The first star opens the result, the second the optional clip in it.
            const SavedClip& clip = **recovery.outcome;
            log::info(log::app, "recovered {:.1f} s left in {} to {}", clip.seconds, recovery.folder.string(),
                      clip.path.string());
            saved = saved ? saved : &clip;
        } else {
            log::info(log::app, "the backlog left in {} held no keyframe, removed", recovery.folder.string());
        }
    }
    // One toast, the failure first: its files wait for the user. A clip is confirmed as
    // saves are, when the settings want toasts.
    if (failed) {
        toast("A clip could not be recovered",
              fmt::format("{}. The files are kept in {}.", failed->outcome.error().to_string(),
                          lossy_utf8(failed->folder.native())),
              failed->folder);
    } else if (saved && config_.notify.toast) {
        // With an error code the size query does not throw: a file that cannot be read just gives
        // a title without a size.
        std::error_code error;
        const auto size_bytes = std::filesystem::file_size(saved->path, error);
        toast(recovered_clip_title(saved->seconds, error ? std::nullopt : std::optional<uint64_t>(size_bytes)),
              lossy_utf8(saved->path.filename().native()), saved->path.parent_path());
    }
}

}  // namespace vastrel
