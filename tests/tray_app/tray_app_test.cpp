// The tray application end to end in the test desktop: the real program recording the
// display and the sound server, saving on the hotkey, following its file, recovering
// from a lost sound server and ending cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "running_app.h"
#include "support/key_presses.h"
#include "support/media_probe.h"
#include "support/notifications.h"
#include "support/open_files.h"
#include "support/private_display.h"
#include "support/wait_for.h"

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
    press_keys({"key", "alt+F10", "sleep", "0.05", "key", "alt+F10"});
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
    std::vector<ShownNotification> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = shown_notifications();
        return !shown.empty();
    })) << app.log();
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
    std::vector<ShownNotification> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = shown_notifications();
        return !shown.empty();
    })) << app.log();
    EXPECT_EQ(shown.front().summary, "The configuration file contains an error");
    EXPECT_EQ(shown.front().body, "The default settings are in use.");
    EXPECT_EQ(app.stop().status, 0);
}

// The indexes of the sound server's clients that belong to a process.
std::set<std::string> sound_server_clients_of(pid_t pid)
{
    std::set<std::string> clients;
    std::string index;
    for (const std::string& line : lines_of(run({"pactl", "list", "clients"}).out)) {
        if (line.starts_with("Client #")) {
            index = line.substr(8);
        } else if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos) {
            clients.insert(index);
        }
    }
    return clients;
}

// The index the sound server gave the connection of this call's pactl: the server counts
// every connection, so the difference between two calls, less one, is how many other
// connections were made in between.
int sound_server_connection_count()
{
    int newest = 0;
    for (const std::string& line : lines_of(run({"pactl", "list", "short", "clients"}).out)) {
        newest = std::max(newest, std::stoi(line));
    }
    return newest;
}

TEST_F(TrayApp, KeepsItsServerConnectionsWhileItRuns)
{
    // A display of its own, whose server logs every connection with the client's process.
    PrivateDisplay display;
    RunningApp app(light_recording, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    // Past start-up and the first ticks.
    std::this_thread::sleep_for(3s);
    const pid_t pid = app.child().pid();
    const int x_connections = display.connections_from(pid);
    const auto sound_clients = sound_server_clients_of(pid);
    const int sound_connections = sound_server_connection_count();

    // Nothing else in the test desktop connects to the sound server meanwhile.
    std::this_thread::sleep_for(30s);
    EXPECT_EQ(display.connections_from(pid), x_connections);
    EXPECT_EQ(sound_server_connection_count() - sound_connections - 1, 0);
    EXPECT_EQ(sound_server_clients_of(pid), sound_clients);
    std::printf("X connections %d, sound server clients %zu\n", x_connections, sound_clients.size());
    // The display, the three hotkeys, the monitor and window watches and the capture; the
    // sound capture streams and the device watch.
    EXPECT_LE(x_connections, 10);
    EXPECT_LE(sound_clients.size(), 3u);
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, AMonitorThatGoesAwayIsWaitedForAndRecordedAgain)
{
    // A display of its own, so that switching its only output off leaves the others be.
    PrivateDisplay display;
    const EnvChanges on_display{{"DISPLAY", display.name()}};
    RunningApp app(light_recording, on_display);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    new_titles();

    // The capture loses its monitor: restarted at once, and that start finds no monitor.
    run({"xrandr", "--output", "screen", "--off"}, on_display);
    ASSERT_TRUE(app.wait_for(", restarting")) << app.log();
    ASSERT_TRUE(app.wait_for("[ERROR] recording could not be started: ")) << app.log();
    const auto failed = std::chrono::steady_clock::now();

    // Waiting: a save is refused and the user told so.
    press_save_hotkey(display.name());
    ASSERT_TRUE(app.wait_for("[WARN] no clip saved: recording is not running")) << app.log();

    // Further starts (after 5 s, then 10 s more) run muted; the one after the monitor is
    // back records again.
    std::this_thread::sleep_for(8s);
    run({"xrandr", "--output", "screen", "--auto"}, on_display);
    while (app.count("[INFO] saved ") == 0 && std::chrono::steady_clock::now() - failed < 90s) {
        press_save_hotkey(display.name());
        std::this_thread::sleep_for(3s);
    }
    ASSERT_EQ(app.count("[INFO] saved "), 1) << app.log();
    EXPECT_GE(std::chrono::steady_clock::now() - failed, 15s);
    EXPECT_EQ(app.count("[ERROR] recording could not be started: "), 1) << app.log();

    const auto titles = new_titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Recording could not be started"), 1);
    EXPECT_TRUE(contains(titles, "The clip was not saved"));
    EXPECT_FALSE(contains(titles, "Recording has stopped"));
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(TrayApp, AResizedScreenIsRecordedAtItsNewSize)
{
    PrivateDisplay display(PrivateDisplay::Kind::resizable);
    const EnvChanges on_display{{"DISPLAY", display.name()}};
    RunningApp app(light_recording, on_display);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_NE(app.log().find(" 1280x720 at 1280x720, "), std::string::npos) << app.log();

    ASSERT_EQ(run({"xrandr", "-s", "1024x768"}, on_display).status, 0);
    ASSERT_TRUE(app.wait_for(", restarting")) << app.log();
    ASSERT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    EXPECT_NE(app.log().find(" 1024x768 at 1024x768, "), std::string::npos) << app.log();

    std::this_thread::sleep_for(3s);
    press_save_hotkey(display.name());
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    ASSERT_EQ(app.clip_files().size(), 1u);
    const ClipInfo clip = probe_clip(app.clip_files().front());
    ASSERT_FALSE(clip.streams.empty());
    EXPECT_EQ(clip.streams[0].type, "video");
    EXPECT_EQ(clip.streams[0].width, 1024);
    EXPECT_EQ(clip.streams[0].height, 768);
    EXPECT_TRUE(std::ranges::any_of(clip.streams, [](const StreamInfo& stream) { return stream.type == "audio"; }));
    EXPECT_GT(clip.duration_seconds, 2.0);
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
    // The signal comes while the save writes the clip: the program finishes the save,
    // logs it, and only then ends. The clip goes to a slow disk, so that the save is
    // still writing when the program is stopped as soon as it writes.
    RunningApp app(light_recording, slow_clip_disk());
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(8s);
    press_save_hotkey();
    ASSERT_TRUE(wait_for([&] { return has_open_file_in(app.child().pid(), app.clips()); })) << app.log();
    app.child().kill(SIGSTOP);
    ASSERT_EQ(app.count("[INFO] saved "), 0) << "the save was over before the program was stopped";
    app.child().kill(SIGINT);
    app.child().kill(SIGCONT);
    const auto finished = app.stop();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(app.count("[INFO] saved "), 1) << app.log();
    ASSERT_EQ(app.clip_files().size(), 1u);
    EXPECT_GT(clip_seconds(app.clip_files().front()), 5.0);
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

// A server that dies under a socket the program writes to (the X display, the sound or
// notification server) raises SIGPIPE; that must become the write's error, not the end
// of the program with its backlog.
TEST_F(TrayApp, ABrokenPipeLeavesTheProgramRecording)
{
    RunningApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);
    app.child().kill(SIGPIPE);
    press_save_hotkey();
    EXPECT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    EXPECT_EQ(app.stop().status, 0) << app.log();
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
