// The tray application through what a desktop session does to it: a second start, a
// hotkey another program holds, the end of the session or a signal in the middle of a
// save, and the notification and sound servers going away and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include <X11/keysym.h>

#include "app/hotkeys/x11_hotkey.h"
#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/key_presses.h"
#include "support/notifications.h"
#include "support/open_files.h"
#include "support/private_display.h"
#include "support/wait_for.h"
#include "tray_app.h"

namespace vastrel::test {
namespace {

using std::chrono::seconds;

class TrayLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
    }
};

TEST_F(TrayLifecycle, ASecondInstanceEndsAtOnceAndTheFirstKeepsSaving)
{
    Tone tone(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start()) << app.log();
    const Finished second = run({VASTREL_BINARY, app.config().string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("[INFO] vastrel is already running"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("[INFO] recording "), std::string::npos) << second.err;
    std::this_thread::sleep_for(seconds(2));
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    expect_valid_clip_with_sound(clip);
}

TEST_F(TrayLifecycle, AHotkeyHeldByAnotherProgramIsToldAndAnotherOneCanBeSet)
{
    Tone tone(440);
    auto other_program = X11Hotkey::create([] {});
    ASSERT_TRUE(other_program.has_value()) << other_program.error().to_string();
    ASSERT_TRUE((*other_program)->register_hotkey({hotkey_alt, XK_F10}).has_value());
    const NotificationsSince notifications;
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start()) << app.log();
    EXPECT_TRUE(app.wait_for_log("[WARN] hotkey Alt+F10 is not available: another program has grabbed these keys "
                                 "(X error BadAccess)"))
        << app.log();
    std::vector<ShownNotification> shown;
    EXPECT_TRUE(wait_for([&] {
        shown = notifications.shown();
        return !shown.empty();
    }));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().summary, "The hotkey Alt+F10 cannot be used");
    EXPECT_EQ(shown.back().body, "Set another one in the configuration.");

    // What the notification asks for: another hotkey in the file, taken up as it is saved.
    write_text(app.config(), "[output]\ndir = '" + app.clips().string() +
                                 "'\nfilename = \"kept-%H-%M-%S\"\n[audio]\nmic = false\n[hotkeys]\nsave = \"Alt+F11\"\n");
    ASSERT_TRUE(app.wait_for_log("[INFO] the configuration file has changed")) << app.log();
    std::this_thread::sleep_for(seconds(2));
    press_keys({"key", "alt+F11"});
    ASSERT_TRUE(app.wait_for_log("[INFO] saved ")) << app.log();
    const auto clips = saved_clips(app.log());
    ASSERT_EQ(clips.size(), 1u) << app.log();
    expect_valid_clip_with_sound(clips.front());
}

class EndDuringASave : public TrayLifecycle, public ::testing::WithParamInterface<int> {};

// The signal comes while the clip is being written: the program ends only after the
// save, which it logs, and the clip is whole. The program is stopped as soon as the save
// writes its file and signalled while stopped; a save that was over by then (a fast
// machine) is followed by another.
TEST_P(EndDuringASave, EndsAfterFinishingTheSave)
{
    MovingPicture picture;
    Tone tone(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start()) << app.log();
    // Ten seconds of moving picture take a moment to write.
    std::this_thread::sleep_for(seconds(10));
    int saves = 0;
    bool stopped_during_a_save = false;
    while (!stopped_during_a_save && saves < 5) {
        ++saves;
        press_keys({"key", "alt+F10"});
        ASSERT_TRUE(wait_for([&] {
            return has_open_file_in(app.program().pid(), app.clips()) || count_of(app.log(), "[INFO] saved ") == saves;
        })) << app.log();
        app.program().kill(SIGSTOP);
        stopped_during_a_save = count_of(app.log(), "[INFO] saved ") < saves;
        if (!stopped_during_a_save) {
            app.program().kill(SIGCONT);
            std::this_thread::sleep_for(seconds(2));
        }
    }
    ASSERT_TRUE(stopped_during_a_save) << "every save was over before the program was stopped";
    app.program().kill(GetParam());
    app.program().kill(SIGCONT);
    const Finished finished = app.program().wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(count_of(finished.err, "[ERROR]"), 0) << finished.err;
    EXPECT_EQ(count_of(finished.err, "[INFO] saved "), saves) << finished.err;
    const auto clips = mp4_files_under(app.clips());
    ASSERT_EQ(static_cast<int>(clips.size()), saves);
    for (const auto& clip : clips) {
        const Finished decoded = run({"ffmpeg", "-v", "warning", "-i", clip.string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.status, 0) << clip << " is broken: " << decoded.err;
        EXPECT_EQ(decoded.err, "") << clip;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndDuringASave, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The process that owns the notification service name on the session bus.
pid_t notification_server_pid()
{
    const Finished reply =
        run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.Notifications"});
    std::smatch number;
    if (reply.status != 0 || !std::regex_search(reply.out, number, std::regex(R"(uint32 (\d+))"))) {
        return -1;
    }
    return static_cast<pid_t>(std::stol(number[1].str()));
}

// A killed notification server is started again by the session bus on the next
// notification (D-Bus activation), so the confirmation of the next save is not lost.
TEST_F(TrayLifecycle, AKilledNotificationServerIsBackForTheNextSave)
{
    Tone tone(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start()) << app.log();
    std::this_thread::sleep_for(seconds(3));
    const pid_t server = notification_server_pid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    ASSERT_TRUE(wait_for([server] { return notification_server_pid() != server; }));

    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    expect_valid_clip_with_sound(clip);
    ASSERT_TRUE(wait_for([] { return notification_server_pid() > 0; }));
    std::vector<ShownNotification> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = shown_notifications();
        return !shown.empty();
    })) << app.log();
    EXPECT_TRUE(shown.front().summary.starts_with("Clip saved (")) << shown.front().summary;
    EXPECT_EQ(shown.front().body, clip.filename().string());
}

TEST_F(TrayLifecycle, RunsWithoutASessionBus)
{
    Tone tone(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start(false, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}})) << app.log();
    std::this_thread::sleep_for(seconds(3));
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    expect_valid_clip_with_sound(clip);
    EXPECT_TRUE(app.wait_for_log("[WARN] notification: ")) << app.log();
}

TEST_F(TrayLifecycle, RecordsWithSoundAgainAfterTheSoundServerComesBack)
{
    auto tone = std::make_unique<Tone>(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start()) << app.log();
    ASSERT_TRUE(app.wait_for_log("[INFO] system audio: recording ")) << app.log();
    const std::string pid_file = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse/pid";
    const pid_t server = static_cast<pid_t>(std::stol(read_file(pid_file)));
    ::kill(server, SIGKILL);
    tone.reset();
    std::this_thread::sleep_for(seconds(10));
    ASSERT_EQ(run({VASTREL_SOURCE_DIR "/scripts/start-pulse"}).status, 0);
    tone = std::make_unique<Tone>(440);

    // The capture finds the server again by itself.
    ASSERT_TRUE(app.wait_for_log("[INFO] system audio: recording ", 2)) << app.log();
    std::this_thread::sleep_for(seconds(3));
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    expect_valid_clip_with_sound(clip);
}

TEST_F(TrayLifecycle, EndsWithItsXServer)
{
    Tone tone(440);
    PrivateDisplay display;
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start(false, {{"DISPLAY", display.name()}})) << app.log();
    std::this_thread::sleep_for(seconds(2));
    display.kill();
    ASSERT_TRUE(wait_for([&] { return app.program().has_ended(); })) << app.log();
    const Finished finished = app.quit();
    EXPECT_LT(finished.status, 128) << "ended by a signal:\n" << finished.err;
    EXPECT_EQ(mp4_files_under(app.dir()), std::vector<std::filesystem::path>{});
}

}  // namespace
}  // namespace vastrel::test
