// The tray application end to end in the test desktop: the real program recording the
// display and the sound server, saving on the hotkey, following its file, recovering
// from a lost sound server and ending cleanly.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "running_app.h"
#include "support/notifications.h"
#include "support/private_display.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";

class TrayApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server() || !have_program("xdotool")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        shown_notifications();  // clears what earlier tests left on screen
    }

    // Titles of notifications shown since the last look, oldest first.
    static std::vector<std::string> new_titles()
    {
        std::vector<std::string> titles;
        const auto shown = shown_notifications();
        for (auto entry = shown.rbegin(); entry != shown.rend(); ++entry) {
            titles.push_back(entry->summary);
        }
        return titles;
    }
};

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(TrayApp, TheHotkeySavesOneClipPerSaveAndTellsTheUser)
{
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);
    const int notified_before = static_cast<int>(shown_notifications().size());

    press_save_hotkey();
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    auto clips = app.clip_files();
    ASSERT_EQ(clips.size(), 1u);
    std::smatch saved;
    const std::string log = app.log();
    ASSERT_TRUE(std::regex_search(log, saved, std::regex(R"(\[INFO\] saved (\d+\.\d) s to (.+\.mp4))")));
    EXPECT_EQ(saved[2].str(), clips[0].string());
    EXPECT_GT(clip_seconds(clips[0]), 2.0);

    // The notification names the clip; its title rounds the seconds and the size.
    std::vector<ShownNotification> shown;
    for (int i = 0; i < 100 && static_cast<int>(shown.size()) <= notified_before; ++i) {
        std::this_thread::sleep_for(50ms);
        shown = shown_notifications();
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].app_name, "vastrel");
    EXPECT_TRUE(std::regex_match(shown[0].summary, std::regex(R"(Clip saved \(\d+ s, \d+ MB\))"))) << shown[0].summary;
    EXPECT_EQ(shown[0].body, clips[0].filename().string());

    // Two presses 50 ms apart while nothing saves: one clip.
    run({"xdotool", "key", "alt+F10", "sleep", "0.05", "key", "alt+F10"});
    ASSERT_TRUE(app.wait_for("[INFO] saved ", 2)) << app.log();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(app.count("[INFO] saved "), 2);
    EXPECT_EQ(app.clip_files().size(), 2u);

    // After that save has reported, a press saves again.
    press_save_hotkey();
    ASSERT_TRUE(app.wait_for("[INFO] saved ", 3)) << app.log();
    EXPECT_EQ(app.clip_files().size(), 3u);
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, ANotificationSettingIsAppliedWithoutRestartingTheRecording)
{
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(6s);

    app.write_config(light_recording + "[notify]\nvolume = 40\n");
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.wait_for("[INFO] the configuration file has changed")) << app.log();
    std::printf("applied %.1f s after the write\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count());
    EXPECT_EQ(app.count(recording_line), 1);

    // The backlog kept what was recorded before the edit.
    press_save_hotkey();
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    ASSERT_EQ(app.clip_files().size(), 1u);
    EXPECT_GT(clip_seconds(app.clip_files()[0]), 5.0);

    // A recording setting restarts it.
    app.write_config(light_recording + "[backlog]\nseconds = 60\n");
    EXPECT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    EXPECT_EQ(app.count("[INFO] the configuration file has changed"), 2);
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, ABrokenFileIsReportedAndRecordingGoesOn)
{
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    new_titles();

    app.write_config("[backlog\nseconds = 60\n");
    ASSERT_TRUE(app.wait_for("[WARN] configuration not applied: ")) << app.log();
    std::this_thread::sleep_for(1s);
    const auto shown = shown_notifications();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].summary, "The configuration file contains an error");
    EXPECT_EQ(shown[0].body, "The previous settings remain in use.");
    EXPECT_EQ(app.count(recording_line), 1);

    std::this_thread::sleep_for(2s);
    press_save_hotkey();
    EXPECT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, ABrokenFileAtStartUpRecordsWithTheDefaults)
{
    RunningApp app("[backlog\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_EQ(app.count("[WARN] configuration not applied: "), 1);
    EXPECT_NE(app.log().find(", backlog 120 s"), std::string::npos) << app.log();
    std::this_thread::sleep_for(1s);
    const auto shown = shown_notifications();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().summary, "The configuration file contains an error");
    EXPECT_EQ(shown.back().body, "The default settings are in use.");
    EXPECT_EQ(app.stop().status, 0);
}

// Puts the test desktop's sound server back, whatever the test did to it.
struct SoundServerGuard {
    ~SoundServerGuard()
    {
        if (run({"pactl", "info"}).status != 0) {
            run({std::string(VASTREL_SOURCE_DIR) + "/scripts/start-pulse"});
        }
    }
};

TEST_F(TrayApp, ALostSoundServerStopsTheRecordingUntilItIsBack)
{
    SoundServerGuard guard;
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    new_titles();

    ASSERT_EQ(run({"pulseaudio", "--kill"}).status, 0);
    ASSERT_TRUE(app.wait_for("[ERROR] audio: ")) << app.log();
    // Starts fail while the server is away: after 5 s, then 10 s later.
    ASSERT_TRUE(app.wait_for("[ERROR] recording could not be started: ", 1, 30s)) << app.log();
    std::this_thread::sleep_for(12s);
    const auto titles = new_titles();
    EXPECT_TRUE(contains(titles, "Recording has stopped"));
    EXPECT_FALSE(contains(titles, "Recording could not be started"));

    ASSERT_EQ(run({std::string(VASTREL_SOURCE_DIR) + "/scripts/start-pulse"}).status, 0);
    ASSERT_TRUE(app.wait_for(recording_line, 2, 60s)) << app.log();
    std::this_thread::sleep_for(4s);
    press_save_hotkey();
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    const auto probed = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                             app.clip_files().at(0).string()});
    EXPECT_NE(probed.out.find("audio"), std::string::npos) << probed.out;
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, TerminationEndsCleanlyAlsoDuringASave)
{
    {
        RunningApp app;
        ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
        std::this_thread::sleep_for(2s);
        const auto finished = app.stop();
        EXPECT_EQ(finished.status, 0) << finished.err;
    }
    // A long backlog at a high rate takes a while to write; the signal comes meanwhile.
    RunningApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(8s);
    press_save_hotkey();
    for (int i = 0; i < 200 && app.clip_files().empty(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    app.child().kill(SIGINT);
    const auto finished = app.stop();
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Whatever was written is a whole clip.
    for (const auto& clip : app.clip_files()) {
        EXPECT_GT(clip_seconds(clip), 5.0) << clip;
    }
    EXPECT_EQ(app.count("[INFO] saved "), static_cast<int>(app.clip_files().size()));
}

TEST_F(TrayApp, WithoutATrayHostItWarnsOnceAndTheHotkeyStillSaves)
{
    PrivateDisplay display;
    RunningApp app(light_recording, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);
    press_save_hotkey(display.name());
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    EXPECT_EQ(app.count("[WARN] no tray host"), 1);
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, LosingTheDisplayEndsTheProgramWithoutAHalfWrittenClip)
{
    PrivateDisplay display;
    RunningApp app(light_recording, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(5s);
    press_save_hotkey(display.name());
    display.kill();
    const auto finished = app.child().wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(app.count("[WARN] the display connection was lost"), 1) << app.log();
    for (const auto& clip : app.clip_files()) {
        EXPECT_GT(clip_seconds(clip), 2.0) << clip;
    }
}

}  // namespace
}  // namespace vastrel::test
