/*
 * Writes the recording's newest picture to a PNG on a thread of its own. A request is either
 * refused at once or keeps its answer and starts the thread; the outcome returns through the
 * channel as an event, and finishing it tells the user and then the caller. One flag admits a
 * single screenshot at a time, so one stored answer is enough.
 */
#include "app/controller/app_controller.h"
#include "clip/clip_path.h"
#include "core/date_format.h"
#include "core/utf8.h"
#include "notify/log.h"

namespace vastrel {
namespace {

constexpr std::string_view screenshot_extension = "png";

}  // namespace

void AppController::request_screenshot(SaveAnswer answer)
{
    // Uses `answer` by reference, so it may be called only before the answer is moved away below.
    // An empty toast body means no toast.
    const auto refuse = [&](std::string_view reason, std::string_view toast_body) {
        log::warn(log::app, "no screenshot taken: {}", reason);
        if (!toast_body.empty()) {
            toast("The screenshot was not taken", toast_body);
        }
        if (answer) {
            answer(fail("no screenshot taken: {}", reason));
        }
    };
    if (screenshot_running_) {
        // The one being written is confirmed shortly; a second toast would say nothing new.
        refuse("a screenshot is being written already", {});
        return;
    }
    if (!recording_) {
        refuse("recording is not running", "Recording is not running.");
        return;
    }
    // Also null while the recording's start still waits, for instance for the screen choice.
    video::CapturedFramePtr picture = recording_->latest_picture();
    if (!picture) {
        refuse("nothing has been captured yet", "Nothing has been captured yet.");
        return;
    }
    screenshot_running_ = true;
    screenshot_answer_ = std::move(answer);
    // The previous screenshot has reported already; its thread is ending.
    if (screenshot_thread_.joinable()) {
        screenshot_thread_.join();
    }
    auto path = clip_path(output_dir(config_), config_.output.filename, current_local_time(), screenshot_extension);
    screenshot_thread_ = start_screenshot_thread(
        std::move(path), std::move(picture),
        [channel = channel_](ScreenshotOutcome outcome) { channel->send(AppEvent::ScreenshotTaken{std::move(outcome)}); });
}

void AppController::finish_screenshot(const ScreenshotOutcome& outcome, bool tell_user)
{
    screenshot_running_ = false;
    if (outcome) {
        log::info(log::app, "screenshot saved to {}", outcome->string());
    } else {
        log::error(log::app, "screenshot: {}", outcome.error().to_string());
    }
    // The caller hears of it after the user, as for clips.
    if (tell_user && !outcome) {
        toast("The screenshot could not be saved", see_log_body);
    } else if (tell_user) {
        play_saved_sound();
        // The setting governs only this toast: the sound plays and a failure is shown regardless
        // of it here.
        if (config_.notify.toast) {
            toast("Screenshot saved", lossy_utf8(outcome->filename().native()), outcome->parent_path());
        }
    }
    // The member is emptied before the call, so an answer goes out once and may itself request the
    // next screenshot without its new answer being lost.
    if (auto answer = std::exchange(screenshot_answer_, {})) {
        if (outcome) {
            answer(*outcome);
        } else {
            answer(std::unexpected(Error(outcome.error()).context("the screenshot could not be saved")));
        }
    }
}

}  // namespace vastrel
