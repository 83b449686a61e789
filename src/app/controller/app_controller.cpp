/*
 * Carries out the application's decisions on the UI thread, driven by tick, which looks after the
 * configuration file, the tray and the recording, and by drain_events, which passes channel events
 * to handle. A save goes from request_save through backlog_to_save to save, which starts a thread;
 * the outcome returns as a Saved event, and on_saved then frees the slot and answers the caller.
 * New settings pass through apply_config, which compares them with the old ones to choose between
 * a restart and a smaller update. shut_down joins the threads before it reads the channel a last
 * time, so their outcomes are in it.
 */
#include "app/controller/app_controller.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/controller/restart_rules.h"
#include "app/controller/save_notice.h"
#include "clip/clip_path.h"
#include "clip/save.h"
#include "config/config_file.h"
#include "core/date_format.h"
#include "core/freed_memory.h"
#include "core/utf8.h"
#include "notify/log.h"

namespace vastrel {
namespace {

// Ticks come once a second, give or take the timer's rounding and a busy UI thread: a
// start due within half a tick is made at this tick, not a whole tick late.
constexpr std::chrono::milliseconds tick_slack{500};
// Requests made before a restart are handled within this time, the UI thread being free
// during restarts; after it only the new recording's lack of a keyframe keeps the old one.
constexpr std::chrono::seconds replaced_backlog_grace{1};
// Often enough that memory follows a shrinking backlog or a restart within seconds.
constexpr std::chrono::seconds memory_give_back_interval{10};

void log_save_outcome(const SaveOutcome& outcome)
{
    if (outcome) {
        log::info(log::app, "saved {:.1f} s to {}", outcome->seconds, outcome->path.string());
    } else {
        log::error(log::app, "save: {}", outcome.error().to_string());
    }
}

}  // namespace

// With save_last_seconds at 60 and a backlog of 30 s the result is 30, so the request stays within
// the backlog length that save checks it against.
uint32_t configured_last_seconds(const Config& config)
{
    return std::min(config.hotkeys.save_last_seconds, config.backlog.seconds);
}

// The initialisers depend on the order of the member declarations: the default-path test reads the
// member config_path_, as the parameter has been moved from, and started_at_ needs services_ to be
// in place.
AppController::AppController(std::filesystem::path config_path, std::shared_ptr<AppEventChannel> channel,
                             ControllerServices services)
    : config_path_(std::move(config_path)),
      channel_(std::move(channel)),
      services_(std::move(services)),
      uses_default_config_path_(config_path_ == default_config_path()),
      started_at_(services_.now())
{
}

AppController::~AppController() { shut_down(); }

void AppController::start()
{
    // The upgrade comes first so that the stamp apply_config takes covers its write; otherwise the
    // watch would see the program's own change as a new one.
    upgrade_config_file(config_path_);
    apply_config(true);
    recover_left_backlogs();
}

void AppController::tick()
{
    if (events_held_) {
        return;
    }
    // Nothing is saved while no recording runs, so a failed one's backlog goes too.
    if (replaced_backlog_ && !recording_) {
        replaced_backlog_.reset();
    } else if (replaced_backlog_ && services_.now() - replaced_at_ >= replaced_backlog_grace) {
        // Time alone does not release the old backlog: without a keyframe in the new one, a save
        // made now would have no picture to start decoding from.
        if (const auto backlog = recording_->backlog(); backlog && backlog->video().holds_keyframe()) {
            replaced_backlog_.reset();
        }
    }
    if (services_.now() - memory_given_back_at_ >= memory_give_back_interval) {
        give_back_freed_memory();
        memory_given_back_at_ = services_.now();
    }
    if (tray_) {
        tray_->update_tooltip();
    }
    // An applied file has already settled whether the recording restarts, so the rest of this tick
    // is left to the next one.
    if (watch_config_file()) {
        return;
    }
    if (tray_) {
        tray_->watch_devices();
    }
    if (recording_ && supervise()) {
        return;
    }
    // A start due at 5.0 s is made by a tick at 4.6 s, since 4.6 + 0.5 reaches it, while a tick at
    // 4.4 s leaves it to the next.
    if (restart_at_ && services_.now() + tick_slack >= *restart_at_) {
        restart_pipeline();
    }
}

void AppController::drain_events()
{
    if (events_held_) {
        return;
    }
    // take_all empties the queue and releases its lock before any event is handled, so a handler
    // may send further events without deadlock; the loop runs until a take finds none.
    for (auto events = channel_->take_all(); !events.empty(); events = channel_->take_all()) {
        for (auto& event : events) {
            handle(event);
        }
    }
}

void AppController::handle(AppEvent& event)
{
    if (auto* hotkey = std::get_if<AppEvent::Hotkey>(&event.kind)) {
        // No length means the whole backlog. The length for the second hotkey is read when the
        // event is handled, so it follows the configuration in use by then.
        request_save(hotkey->pressed_at,
                     hotkey->save_last ? std::optional(configured_last_seconds(config_)) : std::nullopt, {});
    } else if (auto* menu = std::get_if<AppEvent::Menu>(&event.kind)) {
        if (tray_) {
            tray_->perform(menu->id);
        }
    } else if (auto* saved = std::get_if<AppEvent::Saved>(&event.kind)) {
        on_saved(saved->outcome);
    } else if (auto* call = std::get_if<AppEvent::SaveCall>(&event.kind)) {
        request_save(call->requested_at, call->last_seconds, std::move(call->answer));
    } else if (auto* screenshot = std::get_if<AppEvent::Screenshot>(&event.kind)) {
        request_screenshot(std::move(screenshot->answer));
    } else if (auto* taken = std::get_if<AppEvent::ScreenshotTaken>(&event.kind)) {
        finish_screenshot(taken->outcome, true);
    } else if (auto* recovered = std::get_if<AppEvent::Recovered>(&event.kind)) {
        tell_recoveries(recovered->recoveries);
    }
}

void AppController::request_save(std::optional<uint32_t> last_seconds, SaveAnswer answer)
{
    request_save(services_.now(), last_seconds, std::move(answer));
}

void AppController::request_save(SteadyTime requested_at, std::optional<uint32_t> last_seconds, SaveAnswer answer)
{
    // The backlog is chosen here, before save makes its checks, and held by shared pointer, so a
    // restart during the save cannot take it away from the save thread.
    auto backlog = backlog_to_save(requested_at);
    if (!backlog) {
        log::warn(log::app, "no clip saved: recording is not running");
        toast("The clip was not saved", "Recording is not running.");
        if (answer) {
            answer(fail("no clip saved: recording is not running"));
        }
        return;
    }
    save(std::move(backlog), last_seconds, std::move(answer));
}

// Picks by the time of the request, not of its handling. After a restart at 100.0 s, a request
// made at 99.9 s and handled at 100.3 s takes the replaced backlog; one made at 100.5 s takes the
// new backlog only if that holds a keyframe, and otherwise the replaced one too. A null backlog
// from the new recording counts as one without a keyframe.
std::shared_ptr<PacketBacklog> AppController::backlog_to_save(SteadyTime requested_at) const
{
    if (!recording_) {
        return nullptr;
    }
    auto current = recording_->backlog();
    if (!replaced_backlog_) {
        return current;
    }
    if (requested_at < replaced_at_ || !current || !current->video().holds_keyframe()) {
        return replaced_backlog_;
    }
    return current;
}

void AppController::save(std::shared_ptr<PacketBacklog> backlog, std::optional<uint32_t> last_seconds,
                         SaveAnswer answer)
{
    // There is one slot for the thread and one for the answer, so a second save is refused, not
    // queued. The refused caller is answered directly and save_answer_ still belongs to the first.
    if (save_running_) {
        if (answer) {
            answer(fail("no clip saved: a clip is being saved already"));
        }
        return;
    }
    if (last_seconds) {
        // Checked before any state changes, so that a refused length leaves the controller ready
        // for the next save.
        if (auto checked = check_last_seconds(*last_seconds, config_.backlog.seconds); !checked) {
            log::warn(log::app, "no clip saved: {}", checked.error().to_string());
            if (answer) {
                answer(std::unexpected(std::move(checked).error()));
            }
            return;
        }
    }
    // Set here and cleared by on_saved or shut_down, both on the UI thread, so the flag needs no
    // lock. It stays set until the Saved event is handled, even if the file is complete earlier.
    save_running_ = true;
    save_answer_ = std::move(answer);
    // The previous save has reported already; its thread is at most dropping its backlog.
    if (save_thread_.joinable()) {
        save_thread_.join();
    }
    auto path = clip_path(output_dir(config_), config_.output.filename, current_local_time());
    // The callback holds its own reference to the channel and no pointer to the controller: the
    // save thread reports by message alone and never touches controller state.
    save_thread_ = start_save_thread(
        std::move(path), std::move(backlog),
        [channel = channel_](SaveOutcome outcome) { channel->send(AppEvent::Saved{std::move(outcome)}); },
        last_seconds, config_.backlog.clear_after_save ? AfterSave::clear : AfterSave::keep);
}

void AppController::answer_save(const SaveOutcome& outcome)
{
    // The slot is emptied before the call, so an answer is given once at most, and a later save
    // cannot reach an earlier caller.
    if (auto answer = std::exchange(save_answer_, {})) {
        if (outcome) {
            answer(outcome->path);
        } else {
            answer(std::unexpected(Error(outcome.error()).context("the clip could not be saved")));
        }
    }
}

void AppController::on_saved(SaveOutcome& outcome)
{
    // Cleared before the user and the caller are told, so that a new save asked for in response to
    // either is not refused as a second one.
    save_running_ = false;
    log_save_outcome(outcome);
    // The caller hears of it after the user, who sees the same save confirmed.
    const auto answer_afterwards = [&] { answer_save(outcome); };
    if (!outcome) {
        toast("The clip could not be saved", see_log_body);
        answer_afterwards();
        return;
    }
    const SavedClip& clip = *outcome;
    play_saved_sound();
    if (config_.notify.toast) {
        // With the error code, a file that has been moved or deleted meanwhile gives a toast
        // without a size instead of an exception; size_bytes is meaningless then and is not passed
        // on.
        std::error_code error;
        const auto size_bytes = std::filesystem::file_size(clip.path, error);
        toast(clip_saved_title(clip.seconds, error ? std::nullopt : std::optional<uint64_t>(size_bytes)),
              lossy_utf8(clip.path.filename().native()), clip.path.parent_path());
    }
    answer_afterwards();
}

void AppController::play_saved_sound()
{
    if (config_.notify.sound) {
        services_.play_sound(config_.notify.volume, plays_bonus(services_.random_draw()));
    }
}

// The first apply must end with usable settings, so a faulty file gives the defaults; at any later
// one a faulty file changes nothing and the settings in use stay.
void AppController::apply_config(bool explicit_apply)
{
    const auto error = check_config_file(config_path_);
    // Taken after the check has read the file: a write in between is noticed by the watch.
    const FileState checked_state = read_file_state(config_path_);
    // Recorded before the error is looked at, so a faulty file is reported once and then left
    // alone until it changes again, not reported anew by the watch.
    file_watch_.applied(checked_state);
    const bool applied_before = std::exchange(config_applied_once_, true);

    Config new_config;
    if (error) {
        log::warn(log::app, "configuration not applied: {}", *error);
        if (applied_before) {
            toast("The configuration file contains an error", "The previous settings remain in use.");
            if (tray_) {
                tray_->sync(config_);
            }
            return;
        }
        toast("The configuration file contains an error", "The default settings are in use.");
    } else {
        auto loaded = load_config(config_path_);
        // A missing file has just been written with the default text, which is what is
        // being applied: the watch starts from the file as written.
        if (!checked_state) {
            file_watch_.applied(read_file_state(config_path_));
        }
        for (const auto& message : loaded.messages) {
            log::warn(log::app, "configuration: {}", message);
        }
        if (!loaded.messages.empty()) {
            toast("The configuration contains invalid entries", "Open vastrel.log for the list.");
        }
        new_config = std::move(loaded.config);
    }

    // Both versions are kept from here on, because the steps below compare them to leave unchanged
    // hotkeys and an unaffected recording alone.
    const Config old_config = std::exchange(config_, std::move(new_config));
    // The autostart entry starts the program with the default file, so only that file
    // decides it.
    if (!error && uses_default_config_path_) {
        // Skipped after an error: the defaults in use then are not the user's choice and must not
        // rewrite the autostart entry.
        if (auto written = services_.set_run_entry(config_.general.start_with_windows); !written) {
            log::warn(log::app, "start with Windows: {}", written.error().to_string());
        }
    }
    if (explicit_apply || old_config.hotkeys.save != config_.hotkeys.save) {
        services_.bind_save_hotkey(config_.hotkeys.save);
    }
    if (explicit_apply || old_config.hotkeys.save_last != config_.hotkeys.save_last) {
        services_.bind_save_last_hotkey(config_.hotkeys.save_last);
    }
    if (explicit_apply || old_config.hotkeys.screenshot != config_.hotkeys.screenshot) {
        services_.bind_screenshot_hotkey(config_.hotkeys.screenshot);
    }
    // With no recording, any applied change is a reason to try again at once, as it may have
    // removed the cause of the failure. The retry delay goes back to 5 s and the next failure may
    // show its toast again.
    if (explicit_apply || !recording_ || recording_settings_differ(old_config, config_)) {
        failure_notice_armed_ = true;
        retry_delay_ = first_retry_delay;
        restart_pipeline();
    } else if (program_lists_differ(old_config.audio, config_.audio)) {
        // Changed program lists alone are handed to the running recording, which avoids a restart
        // and the new backlog that comes with it.
        recording_->follow_program_lists(config_.audio);
    }
    if (tray_) {
        tray_->sync(config_);
    }
}

void AppController::apply_config_edits(std::span<const ConfigEdit> edits)
{
    // The qualification is needed: inside the class the plain name finds this method and hides the
    // free function that writes the file.
    if (auto written = vastrel::apply_config_edits(config_path_, edits); !written) {
        log::error(log::app, "configuration not written: {}", written.error().to_string());
        toast("The setting could not be saved", see_log_body);
    }
    // Also after a failed write: the menu's marks go back to what the file says.
    apply_config(false);
}

bool AppController::watch_config_file()
{
    // A change seen at one tick is only noted; it is applied at the next if the stamp is still the
    // same, so about one to two seconds after the write.
    if (!file_watch_.should_apply(read_file_state(config_path_))) {
        return false;
    }
    log::info(log::app, "the configuration file has changed");
    apply_config(false);
    return true;
}

void AppController::shut_down()
{
    disposal_.dispose(std::move(recording_));
    replaced_backlog_.reset();
    // The joins must come before the channel is read below: each thread's last event is then
    // already queued, and no thread is left using what is destroyed next.
    if (save_thread_.joinable()) {
        save_thread_.join();
    }
    if (screenshot_thread_.joinable()) {
        screenshot_thread_.join();
    }
    if (recovery_thread_.joinable()) {
        recovery_thread_.join();
    }
    disposal_.wait_until_stopped();
    // A save that ended during shut-down is still logged; nothing else is handled now.
    for (auto& event : channel_->take_all()) {
        // Waiting callers get an answer even now, as nobody will drain the channel after this.
        // Hotkey presses and menu choices have no one waiting and are dropped.
        if (auto* saved = std::get_if<AppEvent::Saved>(&event.kind)) {
            log_save_outcome(saved->outcome);
            answer_save(saved->outcome);
            save_running_ = false;
        } else if (auto* call = std::get_if<AppEvent::SaveCall>(&event.kind)) {
            call->answer(fail("no clip saved: vastrel is quitting"));
        } else if (auto* taken = std::get_if<AppEvent::ScreenshotTaken>(&event.kind)) {
            finish_screenshot(taken->outcome, false);
        } else if (auto* recovered = std::get_if<AppEvent::Recovered>(&event.kind)) {
            tell_recoveries(recovered->recoveries);
        } else if (auto* screenshot = std::get_if<AppEvent::Screenshot>(&event.kind); screenshot && screenshot->answer) {
            screenshot->answer(fail("no screenshot taken: vastrel is quitting"));
        }
    }
    tray_.reset();
}

void AppController::update_tray_status()
{
    if (tray_) {
        tray_->set_recording(recording_ != nullptr);
    }
}

void AppController::toast(std::string_view title, std::string_view body,
                          const std::optional<std::filesystem::path>& open_folder)
{
    services_.show_toast(title, body, open_folder);
}

}  // namespace vastrel
