#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/controller/app_event.h"
#include "app/controller/config_file_watch.h"
#include "app/controller/controller_services.h"
#include "app/controller/recording.h"
#include "app/controller/recording_disposal.h"
#include "app/tray/tray_ui.h"
#include "config/config.h"
#include "config/config_text.h"

namespace vastrel {

// The tray application's state and decisions: the configuration in use, the running
// recording and its supervision, the save in progress and the file watch.
//
// Threads: everything here runs on the UI thread (the event loop calls tick once a
// second and drain_events after each wake-up). Other threads only send events into the
// channel; a save thread shares the backlog (which has its own locks) and the channel.
// The UI thread never waits for a recording to start or stop: both happen on threads
// of their own (the factory's and the disposal's), as either may wait on a server.
//
// Every way to save (hotkeys, menu, the save command) takes the same path and saves
// what was being recorded when it was asked: after a restart the replaced recording's
// backlog stays in use until the new recording holds a keyframe and the requests made
// before the restart have been handled.
//
// A recording that fails within its first minute is started again after a delay that
// doubles from 5 to 60 s, with one toast per series of failures; a failure after a
// minute of recording, or the loss of the captured monitor, restarts it at once. A
// screen chooser the user closed without choosing is not retried: it would reopen.
//
// The length the second hotkey and the menu item save: `[hotkeys] save_last_seconds`,
// and the whole backlog where that is shorter.
uint32_t configured_last_seconds(const Config& config);

class AppController {
public:
    AppController(std::filesystem::path config_path, std::shared_ptr<AppEventChannel> channel,
                  ControllerServices services);
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;
    ~AppController();

    // Plugs in the tray icon and menu; without one the controller runs all the same.
    void set_tray(std::unique_ptr<TrayUi> tray) { tray_ = std::move(tray); }

    // Adds missing entries to the configuration file, then applies it, which starts the
    // recording.
    void start();

    // Once a second: tooltip, file watch, device watch, supervision, scheduled start,
    // and now and then the freed memory given back.
    void tick();

    // Handles every event in the channel, including those sent while handling.
    void drain_events();

    // While held, the tick and the channel wait: a question box runs its own event loop,
    // and nothing may change the controller under the action that asked. Events sent
    // meanwhile are handled by the drain that performs that action.
    void hold_events(bool held) { events_held_ = held; }

    // Saves the backlog that was being recorded at `requested_at`, or only its last
    // `last_seconds`, on a thread of its own, unless nothing records or a save runs.
    // `answer`, when given, is called exactly once.
    void request_save(SteadyTime requested_at, std::optional<uint32_t> last_seconds = std::nullopt,
                      SaveAnswer answer = {});
    // The same for a request made now.
    void request_save(std::optional<uint32_t> last_seconds = std::nullopt, SaveAnswer answer = {});

    // Writes the newest captured picture as a PNG next to the clips, named like a clip,
    // on a thread of its own, unless nothing has been captured or a screenshot is being
    // written. `answer`, when given, is called exactly once.
    void request_screenshot(SaveAnswer answer = {});

    // Stops the recording, if any, and starts a new one from the configuration in use.
    void restart_pipeline();

    // Forgets the kept screen choice and starts the recording again, so that the
    // desktop asks which screen to share (Wayland).
    void choose_screen_again();

    // Logs and notifies a recording failure and schedules the next start, the current
    // delay after `failed_at` (when the failed attempt began, or the failure was seen).
    void report_recording_failure(const std::string& message, std::string_view title, SteadyTime failed_at);

    // Reads the file and makes it the configuration in use; explicit (start-up, "Reload
    // configuration") also re-binds the hotkey and restarts the recording.
    void apply_config(bool explicit_apply);

    // Writes menu choices into the file, then applies the file.
    void apply_config_edits(std::span<const ConfigEdit> edits);

    // Ends the event loop; shut_down follows.
    void quit() { services_.quit(); }

    // Stops the recording, waits for a save that is still being written and for every
    // recording to end, and removes the tray. Safe to call twice.
    void shut_down();

    // Returns once every recording replaced so far has stopped.
    void wait_until_recordings_stopped() { disposal_.wait_until_stopped(); }

    const Config& config() const { return config_; }
    const std::filesystem::path& config_path() const { return config_path_; }
    const Recording* recording() const { return recording_.get(); }
    bool save_running() const { return save_running_; }
    bool screenshot_running() const { return screenshot_running_; }

private:
    static constexpr std::chrono::seconds first_retry_delay{5};
    static constexpr std::string_view see_log_body = "Open vastrel.log for the cause.";
    static constexpr std::string_view disk_failure_title = "The backlog on disk has ended";

    void handle(AppEvent& event);
    // Hands the running recording, if any, to the disposal, keeping its backlog for saves
    // while it holds a keyframe.
    void retire_recording();
    // The backlog a save asked for at `requested_at` takes; null when no recording runs
    // or starts.
    std::shared_ptr<PacketBacklog> backlog_to_save(SteadyTime requested_at) const;
    void save(std::shared_ptr<PacketBacklog> backlog, std::optional<uint32_t> last_seconds,
              SaveAnswer answer);
    void answer_save(const SaveOutcome& outcome);
    void on_saved(SaveOutcome& outcome);
    // Logs how a screenshot ended, tells the user (sound and toast) when `tell_user`, and
    // then whoever waits for it.
    void finish_screenshot(const ScreenshotOutcome& outcome, bool tell_user);
    // The sound of a clip or screenshot written, when the settings want it.
    void play_saved_sound();
    // Saves the disk backlogs an earlier run left (it was killed) on a thread of its own.
    void recover_left_backlogs();
    // Logs each recovery and tells the user of them in one toast.
    void tell_recoveries(const std::vector<Recovery>& recoveries);
    // The file watch: true when the file changed and was applied.
    bool watch_config_file();
    // True when the tick ends here (a failure was handled).
    bool supervise();
    // One toast for each time the recorded window went away since the last tick.
    void tell_window_losses();
    // One toast when the running recording's disk backlog ends.
    void tell_disk_failure();
    void update_tray_status();
    void toast(std::string_view title, std::string_view body,
               const std::optional<std::filesystem::path>& open_folder = std::nullopt);

    const std::filesystem::path config_path_;
    const std::shared_ptr<AppEventChannel> channel_;
    ControllerServices services_;
    const bool uses_default_config_path_;

    Config config_;
    bool config_applied_once_ = false;
    ConfigFileWatch file_watch_;

    RecordingDisposal disposal_;
    std::unique_ptr<Recording> recording_;
    SteadyTime started_at_;
    // The backlog of the last replaced recording that held a keyframe, kept for saves
    // until its successor holds one too and a second has passed for the requests made
    // before the replacement, or until no recording runs.
    std::shared_ptr<PacketBacklog> replaced_backlog_;
    SteadyTime replaced_at_;
    std::optional<SteadyTime> restart_at_;
    // Freed packets and ended threads' memory go back to the system every few seconds.
    SteadyTime memory_given_back_at_;
    std::chrono::seconds retry_delay_{5};
    bool failure_notice_armed_ = true;
    std::string last_failure_message_;
    // The window losses of the running recording told so far.
    uint64_t window_losses_told_ = 0;
    bool disk_failure_told_ = false;

    bool save_running_ = false;
    // Who waits for the running save, if anyone.
    SaveAnswer save_answer_;
    bool events_held_ = false;
    // Kept so that shutting down can wait for a clip still being written.
    std::jthread save_thread_;

    bool screenshot_running_ = false;
    SaveAnswer screenshot_answer_;
    std::jthread screenshot_thread_;

    std::jthread recovery_thread_;

    std::unique_ptr<TrayUi> tray_;
};

}  // namespace vastrel
