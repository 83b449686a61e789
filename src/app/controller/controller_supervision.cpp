// The controller's supervision of the recording: failures, restarts and their delays.
#include "app/controller/app_controller.h"

#include <algorithm>

#include "notify/log.h"
#include "video/wayland/portal_screencast.h"

namespace vastrel {
namespace {

constexpr std::chrono::seconds longest_retry_delay{60};
// A recording that ran this long has proven itself: its failure restarts it at once,
// and a series of failures before it is over.
constexpr std::chrono::seconds proven_run{60};

constexpr std::string_view share_declined_title = "Nothing is recorded";
constexpr std::string_view share_declined_body =
    "No screen was chosen for sharing. To choose one, pick \"Choose the screen again\" in the Monitor menu "
    "or \"Reload configuration\".";

}  // namespace

void AppController::tell_window_losses()
{
    const uint64_t losses = recording_->window_losses();
    if (losses > window_losses_told_) {
        // The desktop's chooser alone picks a shared window; asking it unbidden would
        // put a dialog in front of whatever the user does now.
        toast("The recorded window has closed",
              services_.desktop_chooses_source
                  ? std::string("Recording goes on in black. To record another window, pick \"Choose the screen "
                                "again\" in the Monitor menu.")
                  : fmt::format("Recording goes on in black until a window matching \"{}\" opens.",
                                config_.video.window));
    }
    window_losses_told_ = losses;
}

void AppController::tell_disk_failure()
{
    if (disk_failure_told_) {
        return;
    }
    if (auto failure = recording_->disk_failure()) {
        log::warn(log::app, "the backlog on disk has ended, recording goes on in memory: {}", failure->to_string());
        toast(disk_failure_title, fmt::format("Recording goes on in memory. {}", failure->to_string()));
        disk_failure_told_ = true;
    }
}

bool AppController::supervise()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(services_.now() - started_at_);
    if (elapsed >= proven_run && !failure_notice_armed_) {
        log::info(log::app, "recording runs again");
        failure_notice_armed_ = true;
        retry_delay_ = first_retry_delay;
    }
    if (auto failure = recording_->start_failure()) {
        retire_recording();
        if (video::is_share_declined(*failure)) {
            // Asking again by itself would reopen the chooser the user just closed.
            log::warn(log::app, "no recording: the screen sharing was declined");
            restart_at_.reset();
            toast(share_declined_title, share_declined_body);
        } else {
            report_recording_failure("recording could not be started: " + failure->to_string(),
                                     "Recording could not be started", services_.now());
        }
        update_tray_status();
        return true;
    }
    const auto message = recording_->check();
    if (!message) {
        tell_window_losses();
        tell_disk_failure();
        return false;
    }
    // A lost monitor is not the recording's fault: the next start picks the monitor anew.
    const bool restart_now = elapsed >= proven_run || recording_->capture_lost();
    retire_recording();
    if (!restart_now) {
        report_recording_failure(*message, "Recording has stopped", services_.now());
        update_tray_status();
        return true;
    }
    log::warn(log::app, "{}, restarting", *message);
    restart_pipeline();
    return true;
}

void AppController::retire_recording()
{
    if (!recording_) {
        return;
    }
    // A recording replaced before its first keyframe leaves the earlier backlog in use.
    if (auto backlog = recording_->backlog(); backlog && backlog->video().holds_keyframe()) {
        replaced_backlog_ = std::move(backlog);
        replaced_at_ = services_.now();
    }
    disposal_.dispose(std::move(recording_));
}

void AppController::restart_pipeline()
{
    retire_recording();
    // A repeated automatic start would fill the log with the same lines every time.
    const bool muted = !failure_notice_armed_;
    if (muted) {
        log::set_enabled(false);
    }
    // The delay to the next attempt counts from this one, not from its end: a failed start
    // takes a while, and the tick the delay later would find the next one not yet due.
    const SteadyTime attempted_at = services_.now();
    auto started = services_.start_recording(config_);
    log::set_enabled(true);
    if (started) {
        recording_ = std::move(*started);
        window_losses_told_ = 0;
        disk_failure_told_ = false;
        restart_at_.reset();
        started_at_ = services_.now();
    } else {
        report_recording_failure("recording could not be started: " + started.error().to_string(),
                                 "Recording could not be started", attempted_at);
    }
    update_tray_status();
}

void AppController::choose_screen_again()
{
    log::info(log::app, "the kept screen choice is forgotten; the desktop asks again");
    services_.forget_screen_choice();
    failure_notice_armed_ = true;
    retry_delay_ = first_retry_delay;
    restart_pipeline();
}

void AppController::report_recording_failure(const std::string& message, std::string_view title,
                                             SteadyTime failed_at)
{
    if (failure_notice_armed_ || message != last_failure_message_) {
        log::error(log::app, "{}", message);
        last_failure_message_ = message;
        if (failure_notice_armed_) {
            toast(title, see_log_body);
            failure_notice_armed_ = false;
        }
    }
    restart_at_ = failed_at + retry_delay_;
    retry_delay_ = std::min(retry_delay_ * 2, longest_retry_delay);
}

}  // namespace vastrel
