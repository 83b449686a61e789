// The tray menu end to end in the test desktop: the program's icon embedded in trayer,
// its menu opened with a right click and driven with the keyboard through xdotool, the
// way a user does it; the effects read from the configuration file, the log and the clips.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "running_app.h"
#include "support/desktop_scene.h"
#include "support/notifications.h"
#include "support/process.h"
#include "support/stopped_server.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";
constexpr const char* saved_line = "[INFO] saved ";

// Polls until `condition` holds; generous, so that a loaded machine does not fail it.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The program's windows that are on screen: the embedded icon, and menus while open.
std::vector<std::string> visible_windows()
{
    return lines_of(run({"xdotool", "search", "--onlyvisible", "--classname", "vastrel"}).out);
}

std::string video_size(const std::filesystem::path& clip)
{
    const auto lines = lines_of(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=width,height", "-of", "csv=p=0", clip.string()})
                                    .out);
    return lines.empty() ? "" : lines.front();
}

// The process that owns the session bus's notification service; 0 when none does.
pid_t notification_server_pid()
{
    const auto reply = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.Notifications"});
    const auto at = reply.out.find("uint32 ");
    return reply.status == 0 && at != std::string::npos ? std::stoi(reply.out.substr(at + 7)) : 0;
}

class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_program("xdotool") || !have_program("trayer")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop) with trayer and xdotool";
        }
    }

    // Starts the program and waits until its icon sits in the tray and it records.
    void start(const std::string& settings)
    {
        app_ = std::make_unique<RunningApp>(light_recording + settings);
        ASSERT_TRUE(eventually([] { return !visible_windows().empty(); })) << "no tray icon";
        ASSERT_TRUE(app_->wait_for(recording_line)) << app_->log();
    }

    std::string config_text() const { return read_file(app_->config()); }

    // A right click on the icon; the menu is up when a second window of the program shows.
    // The icon is looked up each time: Qt may give it a new window when the monitors change.
    void open_menu(std::chrono::seconds limit = 60s)
    {
        const auto windows = visible_windows();
        ASSERT_FALSE(windows.empty()) << "no tray icon";
        run({"xdotool", "mousemove", "--window", windows.front(), "4", "4", "click", "3"});
        ASSERT_TRUE(eventually([] { return visible_windows().size() >= 2; }, limit)) << "the menu did not open";
    }

    // Keys into the open menu, which holds the keyboard while open.
    static void keys(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            run({"xdotool", "key", name});
            // A submenu opens after a short delay; keys sent before it is up go astray.
            std::this_thread::sleep_for(300ms);
        }
    }

    // `n` times Down from the top of the open menu, then `then`.
    static std::vector<std::string> down(int n, std::vector<std::string> then)
    {
        std::vector<std::string> names(static_cast<size_t>(n), "Down");
        names.insert(names.end(), then.begin(), then.end());
        return names;
    }

    // "Save clip", the first item; the newest clip once its log line is there.
    std::filesystem::path save_clip_from_menu()
    {
        const int saved_before = app_->count(saved_line);
        open_menu();
        keys({"Down", "Return"});
        EXPECT_TRUE(app_->wait_for(saved_line, saved_before + 1)) << app_->log();
        const auto clips = app_->clip_files();
        return clips.empty() ? std::filesystem::path() : clips.back();
    }

    void TearDown() override
    {
        if (second_monitor_) {
            run({"xrandr", "--delmonitor", "second"});
        }
    }

    std::unique_ptr<RunningApp> app_;
    bool second_monitor_ = false;
};

TEST_F(TrayMenu, ChoicesChangeTheFileSaveAndQuit)
{
    start("[backlog]\nseconds = 120\n");
    ASSERT_FALSE(HasFailure());

    // Backlog length (fifth item) -> 5 minutes (sixth).
    open_menu();
    keys(down(5, {"Right", "Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(eventually([&] { return config_text().find("seconds = 300\n") != std::string::npos; }))
        << config_text();
    EXPECT_TRUE(app_->wait_for("backlog 300 s")) << app_->log();
    EXPECT_EQ(app_->count(recording_line), 2);

    const std::filesystem::path clip = save_clip_from_menu();
    ASSERT_FALSE(clip.empty());
    EXPECT_GT(clip_seconds(clip), 0.0);

    // "Save screenshot", the third item.
    open_menu();
    keys({"Down", "Down", "Down", "Return"});
    EXPECT_TRUE(app_->wait_for("[INFO] screenshot saved to ")) << app_->log();

    // Quit is the last item: Up from the top wraps around to it.
    open_menu();
    keys({"Up", "Return"});
    const Finished finished = app_->child().wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
}

// The second item saves only the configured last seconds: from the keyframe at or
// before them (one every 2 s), so 3 to 5 s of the 9 s recorded.
TEST_F(TrayMenu, TheLastSecondsItemSavesOnlyThem)
{
    start("[hotkeys]\nsave_last_seconds = 3\n");
    ASSERT_FALSE(HasFailure());
    std::this_thread::sleep_for(9s);
    open_menu();
    keys({"Down", "Down", "Return"});
    ASSERT_TRUE(app_->wait_for(saved_line)) << app_->log();
    const auto clips = app_->clip_files();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_GE(clip_seconds(clips[0]), 3.0 - 0.05);
    EXPECT_LT(clip_seconds(clips[0]), 5.0);
}

TEST_F(TrayMenu, AMicrophoneThatComesAppearsWithoutARestart)
{
    start("");
    ASSERT_FALSE(HasFailure());
    const auto loaded = run({"pactl", "load-module", "module-null-source", "source_name=usb_mic",
                             "description=USB-Mic"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::string module = lines_of(loaded.out).front();
    // The device watch runs once a second.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(app_->count(recording_line), 1) << app_->log();

    // Microphone (tenth item): Off, Default device, Test Microphone, USB-Mic.
    open_menu();
    keys(down(10, {"Right", "Down", "Down", "Down", "Return"}));
    const bool written =
        eventually([&] { return config_text().find("mic_device = \"USB-Mic\"\n") != std::string::npos; });
    run({"pactl", "unload-module", module});
    ASSERT_TRUE(written) << config_text();
    // The choice restarts the recording.
    EXPECT_TRUE(app_->wait_for(recording_line, 2)) << app_->log();
}

// System audio (eleventh item) lists the programs playing, by name; a choice edits the
// program lists, which the running recording follows without a restart.
TEST_F(TrayMenu, SystemAudioListsThePlayingProgramsAndItsChoicesEditTheFile)
{
    Tone voice(440, "", 120, "Voice Chat");
    Tone music(1000, "", 120, "Music Box");
    start("");
    ASSERT_FALSE(HasFailure());
    // The device watch runs once a second.
    std::this_thread::sleep_for(3s);

    // All programs, then the players: the first by name is left out.
    open_menu();
    keys(down(11, {"Right", "Down", "Return"}));
    ASSERT_TRUE(eventually([&] {
        return config_text().find("system_leave_out = [\"Music Box\"]\n") != std::string::npos;
    })) << config_text();
    // "All programs" empties the list again.
    open_menu();
    keys(down(11, {"Right", "Return"}));
    ASSERT_TRUE(eventually([&] { return config_text().find("system_leave_out = []\n") != std::string::npos; }))
        << config_text();
    // A restart would log its recording line within a second or two.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(app_->count(recording_line), 1) << app_->log();
}

TEST_F(TrayMenu, TheRecordingFollowsTheConfiguredMonitor)
{
    start("monitor = 1\n");
    ASSERT_FALSE(HasFailure());
    const auto added = run({"xrandr", "--setmonitor", "second", "960/254x540/143+960+540", "none"});
    ASSERT_EQ(added.status, 0) << added.err;
    second_monitor_ = true;
    EXPECT_TRUE(app_->wait_for("[INFO] the configured monitor is attached again, restarting")) << app_->log();
    ASSERT_TRUE(app_->wait_for(recording_line, 2))
        << app_->log() << (app_->child().has_ended() ? "the program has ended; " : "the program runs; ")
        << "its standard error:\n"
        << app_->child().errors_so_far();
    std::this_thread::sleep_for(2s);
    const std::filesystem::path on_second = save_clip_from_menu();
    run({"xrandr", "--delmonitor", "second"});
    second_monitor_ = false;
    ASSERT_FALSE(on_second.empty());
    EXPECT_EQ(video_size(on_second), "960,540");

    // Gone again: the primary is recorded.
    ASSERT_TRUE(app_->wait_for(recording_line, 3)) << app_->log();
    std::this_thread::sleep_for(2s);
    const std::filesystem::path on_primary = save_clip_from_menu();
    ASSERT_FALSE(on_primary.empty());
    EXPECT_EQ(video_size(on_primary), "1920,1080");
    // The removal is not logged as a return.
    EXPECT_EQ(app_->count("[INFO] the configured monitor is attached again, restarting"), 1) << app_->log();
}

// The UI thread never waits on a server: with the sound server or the notification
// server stopped, the menu still opens at once and the hotkey still saves.
TEST_F(TrayMenu, OpensAndSavesWhileTheSoundServerIsStopped)
{
    start("");
    ASSERT_FALSE(HasFailure());
    const pid_t server = sound_server_pid();
    ASSERT_NE(server, 0) << "no PulseAudio server in this test desktop";
    StoppedServer stopped(server);
    // Past the ticks that would ask it for its devices.
    std::this_thread::sleep_for(3s);
    open_menu(10s);
    keys({"Escape"});
    press_save_hotkey();
    EXPECT_TRUE(app_->wait_for(saved_line, 1, 20s)) << app_->log();
    const std::filesystem::path clip = app_->clip_files().empty() ? "" : app_->clip_files().back();
    stopped.resume();
    ASSERT_FALSE(clip.empty());
    EXPECT_GT(clip_seconds(clip), 1.0);
}

// A restart stops the old recording, whose sound capture waits on the stopped server,
// away from the UI thread: the menu opens at once, the save command is answered with a
// clip at once, and quitting does not wait for the server either.
TEST_F(TrayMenu, ARestartWhileTheSoundServerIsStoppedLeavesTheTrayAnsweringAndTheBacklogSaveable)
{
    start("");
    ASSERT_FALSE(HasFailure());
    // A few seconds of backlog with keyframes in it (one every 2 s).
    std::this_thread::sleep_for(5s);
    const pid_t server = sound_server_pid();
    ASSERT_NE(server, 0) << "no PulseAudio server in this test desktop";
    StoppedServer stopped(server);
    // Past the capture's device check, which now waits on the server.
    std::this_thread::sleep_for(3s);
    app_->write_config("[video]\nfps = 10\nbitrate_mbit = 4\n");
    ASSERT_TRUE(app_->wait_for("[INFO] the configuration file has changed", 1, 10s)) << app_->log();

    open_menu(1s);
    ASSERT_FALSE(HasFailure()) << "the menu took longer than a second during the restart\n" << app_->log();
    keys({"Escape"});

    const auto save_asked = std::chrono::steady_clock::now();
    const Finished saved = run({VASTREL_BINARY, "--save"});
    const auto save_took = std::chrono::steady_clock::now() - save_asked;
    EXPECT_EQ(saved.status, 0) << saved.err << app_->log();
    EXPECT_LT(save_took, 5s) << "the save command waited for the restart";
    // The replaced recording's backlog, or the new one's once it holds a keyframe (which
    // of the two is decided as the unit tests of the controller show).
    const auto clips = app_->clip_files();
    ASSERT_EQ(clips.size(), 1u) << app_->log();
    EXPECT_GT(clip_seconds(clips.front()), 0.0);

    const auto quit_asked = std::chrono::steady_clock::now();
    const Finished quit = app_->stop();
    const auto quit_took = std::chrono::steady_clock::now() - quit_asked;
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_LT(quit_took, 6s) << "quitting waited for the stopped sound server";
}

TEST_F(TrayMenu, OpensAfterASaveWhileTheNotificationServerIsStoppedAndTheToastComesLater)
{
    start("");
    ASSERT_FALSE(HasFailure());
    // The backlog's first keyframe, which a slow (sanitizer) build may still be encoding.
    std::this_thread::sleep_for(2s);
    shown_notifications();  // moves what is on screen into the history
    const size_t shown_before = shown_notifications().size();
    const pid_t server = notification_server_pid();
    ASSERT_NE(server, 0) << "no notification server in this test desktop";
    StoppedServer stopped(server);
    press_save_hotkey();
    ASSERT_TRUE(app_->wait_for(saved_line, 1, 20s)) << app_->log();
    // The toast of that save is on its way to the stopped server.
    std::this_thread::sleep_for(1s);
    open_menu(5s);
    keys({"Escape"});

    // Once the server runs again it shows the toast, and nothing was reported as failed.
    stopped.resume();
    std::vector<ShownNotification> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = shown_notifications();
            return shown.size() > shown_before && shown.front().summary.starts_with("Clip saved (");
        },
        20s))
        << shown.size() << " shown, " << shown_before << " before; the newest: "
        << (shown.empty() ? std::string("none") : shown.front().summary) << "; the server's counts:\n"
        << run({"dunstctl", "count"}).out << app_->log();
    EXPECT_EQ(app_->count("notification: "), 0) << app_->log();
}

}  // namespace
}  // namespace vastrel::test
