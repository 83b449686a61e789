/*
 * Stands in for the outside world of the controller under test. The constructor fills a table of
 * services with lambdas that write into the harness's public fields, then hands it to the
 * controller, so a test reads toasts, sounds and bindings there instead of seeing or hearing them.
 * Each successful start puts fresh controls in `latest`, shared with the recording the controller
 * receives, and the test steers the recording through them. Controller time moves only when the
 * test or a simulated start advances it, while saves and screenshots are waited for in real time.
 */
#include "controller_harness.h"

#include <fstream>
#include <functional>
#include <thread>

#include "support/media_support.h"

#include "notify/log.h"

namespace vastrel::test {
namespace {

// Reads the shared controls at each call instead of keeping copies, so a change the test makes
// after the start shows at the controller's next query.
class TestRecording final : public Recording {
public:
    explicit TestRecording(std::shared_ptr<RecordingControls> controls) : controls_(std::move(controls)) {}
    // The flag lives in the controls, which a test can keep a pointer to, so it can still be read
    // once the recording is gone.
    ~TestRecording() override { controls_->destroyed = true; }

    std::optional<std::string> check() const override { return controls_->failure; }
    bool capture_lost() const override { return controls_->capture_lost; }
    std::shared_ptr<PacketBacklog> backlog() const override { return controls_->backlog; }
    const std::string& monitor_name() const override { return monitor_name_; }
    bool monitor_hdr() const override { return false; }
    float sdr_white_nits() const override { return 0; }
    void follow_program_lists(const Audio& settings) override { controls_->followed_lists.push_back(settings); }
    video::CapturedFramePtr latest_picture() const override { return controls_->picture; }
    uint64_t window_losses() const override { return controls_->window_losses; }
    std::optional<Error> disk_failure() const override { return controls_->disk_failure; }

private:
    std::shared_ptr<RecordingControls> controls_;
    std::string monitor_name_ = "screen";
};

}  // namespace

std::shared_ptr<PacketBacklog> empty_backlog()
{
    StreamDescription video{std::shared_ptr<const AVCodecParameters>(AvCodecParametersPtr(avcodec_parameters_alloc())),
                            AVRational{1, 60}};
    return std::make_shared<PacketBacklog>(std::move(video), std::vector<StreamDescription>{}, 120);
}

std::shared_ptr<PacketBacklog> video_backlog(int frames)
{
    EncodedStream video = encode_video(frames);
    auto backlog = std::make_shared<PacketBacklog>(video.description, std::vector<StreamDescription>{}, 120);
    // The packets are moved out one by one in encoding order, which keeps the keyframe at the
    // front.
    for (auto& packet : video.packets) {
        backlog->video().push(std::move(packet));
    }
    return backlog;
}

ControllerHarness::ControllerHarness(std::optional<std::filesystem::path> config_path)
    : channel(std::make_shared<AppEventChannel>([] {})),
      config_path_(config_path ? *config_path : dir_.path() / "config.toml")
{
    ControllerServices services;
    services.now = [this] { return now_; };
    services.start_recording = [this](const Config&) -> Result<std::unique_ptr<Recording>> {
        // Counted before the outcome is decided, so failed starts count too, and they take
        // `start_duration` just the same.
        ++starts;
        advance(start_duration);
        // Something a real start logs, to see the log muted during repeated starts.
        log::info(log::app, "test recording starts");
        // One entry is used up per start: {"", "no monitor"} lets the first start succeed and
        // fails the second. With the queue empty, starts succeed.
        if (!start_failures.empty()) {
            const std::string failure = start_failures.front();
            start_failures.pop_front();
            if (!failure.empty()) {
                return fail("{}", failure);
            }
        }
        // Reached only on success: after a failed start `latest` still points to the controls of
        // the recording before it.
        latest = std::make_shared<RecordingControls>();
        latest->backlog = empty_backlog();
        return std::make_unique<TestRecording>(latest);
    };
    services.show_toast = [this](std::string_view title, std::string_view body,
                                 const std::optional<std::filesystem::path>& folder) {
        toasts.push_back({std::string(title), std::string(body), folder});
    };
    services.play_sound = [this](uint32_t volume, bool bonus) { sounds.emplace_back(volume, bonus); };
    services.random_draw = [this] { return next_random; };
    services.set_run_entry = [this](bool enabled) -> Result<> {
        // The attempt is noted even when it fails. Unlike a start failure, this one stays until
        // the test clears it.
        run_entries.push_back(enabled);
        if (run_entry_failure) {
            return fail("{}", *run_entry_failure);
        }
        return {};
    };
    services.bind_save_hotkey = [this](std::string_view text) { hotkey_bindings.emplace_back(text); };
    services.bind_save_last_hotkey = [this](std::string_view text) { save_last_hotkey_bindings.emplace_back(text); };
    services.bind_screenshot_hotkey = [this](std::string_view text) { screenshot_hotkey_bindings.emplace_back(text); };
    services.quit = [this] { ++quits; };
    controller_ = std::make_unique<AppController>(config_path_, channel, std::move(services));
}

// The lambdas hold `this`, so the controller goes first, while the fields they write to still
// exist.
ControllerHarness::~ControllerHarness() { controller_.reset(); }

void ControllerHarness::write_config(const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // controller can be told to read it.
    std::ofstream(config_path_, std::ios::binary | std::ios::trunc) << text;
}

void ControllerHarness::run_ticks(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        advance(std::chrono::seconds(1));
        controller_->tick();
    }
}

namespace {

bool drain_while(AppController& controller, const std::function<bool()>& running)
{
    // Real time, not the harness clock, which stands still while this loop waits for another
    // thread.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        controller.drain_events();
    }
    return true;
}

}  // namespace

bool ControllerHarness::wait_for_saved()
{
    return drain_while(*controller_, [this] { return controller_->save_running(); });
}

bool ControllerHarness::wait_for_screenshot()
{
    return drain_while(*controller_, [this] { return controller_->screenshot_running(); });
}

}  // namespace vastrel::test
