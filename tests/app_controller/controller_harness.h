#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/app_controller.h"
#include "notify/log.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {

// What a test recording is told to do; shared between the harness and the recording.
struct RecordingControls {
    std::shared_ptr<PacketBacklog> backlog;
    std::optional<std::string> failure;
    bool capture_lost = false;
    bool destroyed = false;
    // The settings of each follow_program_lists call, in order.
    std::vector<Audio> followed_lists;
    video::CapturedFramePtr picture;  // the newest captured picture, for screenshots
    uint64_t window_losses = 0;
    std::optional<Error> disk_failure;
};

struct ShownToast {
    std::string title;
    std::string body;
    std::optional<std::filesystem::path> folder;
    bool operator==(const ShownToast&) const = default;
};

// A controller with a clock the test moves, recordings the test makes fail, and every
// toast, sound, autostart write and hotkey binding written down instead of shown.
// The configuration file lives in a fresh folder.
class ControllerHarness {
public:
    explicit ControllerHarness(std::optional<std::filesystem::path> config_path = std::nullopt);
    ~ControllerHarness();

    AppController& controller() { return *controller_; }
    const std::filesystem::path& config_path() const { return config_path_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    void write_config(const std::string& text);
    SteadyTime now() const { return now_; }
    void advance(std::chrono::milliseconds step) { now_ += step; }
    // Advances by whole seconds, one controller tick per second.
    void run_ticks(int seconds);
    // Drains the channel until a save has reported (or a minute has passed).
    bool wait_for_saved();
    // The same for a screenshot.
    bool wait_for_screenshot();

    // Failures for the next starts, in order; an empty text means a successful start.
    std::deque<std::string> start_failures;
    int starts = 0;
    // How far the clock moves during each start, as a real start takes its time.
    std::chrono::milliseconds start_duration{0};
    std::shared_ptr<RecordingControls> latest;  // of the running recording
    std::vector<ShownToast> toasts;
    std::vector<std::pair<uint32_t, bool>> sounds;
    std::vector<bool> run_entries;
    std::optional<std::string> run_entry_failure;
    std::vector<std::string> hotkey_bindings;
    std::vector<std::string> save_last_hotkey_bindings;
    std::vector<std::string> screenshot_hotkey_bindings;
    uint64_t next_random = 50;
    int quits = 0;

    std::shared_ptr<AppEventChannel> channel;

private:
    TempDir dir_;
    std::filesystem::path config_path_;
    SteadyTime now_{std::chrono::hours(1)};
    std::unique_ptr<AppController> controller_;
};

// An empty backlog: a save from it fails at once, for want of a keyframe.
std::shared_ptr<PacketBacklog> empty_backlog();
// A backlog holding `frames` frames of real H.264 at 60 fps, keyframe first.
std::shared_ptr<PacketBacklog> video_backlog(int frames);

}  // namespace vastrel::test
