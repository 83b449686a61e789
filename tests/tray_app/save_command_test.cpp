// `vastrel --save` against the real tray application in the test desktop: the command
// reaches it over the session bus, waits for the clip and prints its path, or says why
// there is none; and the second hotkey, pressed for real, saves only the last seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "running_app.h"
#include "support/key_presses.h"
#include "support/notifications.h"
#include "support/open_files.h"
#include "support/wait_for.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";
// The recorder puts a keyframe every 2 s.
constexpr double keyframe_interval = 2.0;

Finished save_command(const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> argv{VASTREL_BINARY, "--save"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
}

bool decodes_cleanly(const std::filesystem::path& clip)
{
    return run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", clip.string(), "-f", "null", "-"}).status == 0;
}

class SaveCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server() || !have_program("xdotool")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        shown_notifications();  // clears what earlier tests left on screen
    }
};

TEST_F(SaveCommand, SavesThroughTheRunningProgramAndPrintsThePath)
{
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(9s);

    const Finished whole = save_command();
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    ASSERT_EQ(app.clip_files().size(), 1u);
    const std::filesystem::path clip = app.clip_files()[0];
    EXPECT_EQ(whole.out, clip.string() + "\n");
    EXPECT_EQ(app.count("[INFO] saved "), 1);
    EXPECT_TRUE(decodes_cleanly(clip));
    EXPECT_GT(clip_seconds(clip), 6.0);
    // The same save as the hotkey's: logged above, and shown to the user.
    const auto shown = shown_notifications();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].body, clip.filename().string());

    const Finished last = save_command({"3"});
    ASSERT_EQ(last.status, 0) << last.err;
    ASSERT_EQ(app.clip_files().size(), 2u);
    ASSERT_TRUE(last.out.ends_with(".mp4\n")) << last.out;
    const std::filesystem::path last_clip = last.out.substr(0, last.out.size() - 1);
    EXPECT_NE(last_clip, clip);
    EXPECT_TRUE(std::filesystem::exists(last_clip));
    const double seconds = clip_seconds(last_clip);
    EXPECT_GE(seconds, 3.0 - 0.05);
    EXPECT_LT(seconds, 3.0 + keyframe_interval);
    EXPECT_TRUE(decodes_cleanly(last_clip));

    for (const std::string outside : {"0", "121"}) {
        const Finished refused = save_command({outside});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "the last " + outside +
                                   " seconds cannot be saved: the length must be 1 to 120 seconds, the length of "
                                   "the backlog\n");
    }
    EXPECT_EQ(app.clip_files().size(), 2u);
    EXPECT_EQ(app.stop().status, 0);
}

// The first call's clip goes to a slow disk, and the program is stopped while it writes
// until the second call has asked, so that the second call reaches it during that save
// however slowly the command starts on a loaded machine.
TEST_F(SaveCommand, ASecondCallWhileASaveRunsIsRefused)
{
    RunningApp app(light_recording, slow_clip_disk());
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(8s);

    Child first({VASTREL_BINARY, "--save"});
    ASSERT_TRUE(wait_for([&] { return has_open_file_in(app.child().pid(), app.clips()); })) << app.log();
    app.child().kill(SIGSTOP);
    Child second({VASTREL_BINARY, "--save"});
    // Well within the wait for an answer, so that the second call does not give up.
    std::this_thread::sleep_for(3s);
    app.child().kill(SIGCONT);
    const Finished refused = second.wait();
    const Finished saved = first.wait();

    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(app.clip_files().size(), 1u);
    EXPECT_EQ(saved.out, app.clip_files()[0].string() + "\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "no clip saved: a clip is being saved already\n");
    EXPECT_EQ(app.stop().status, 0);
}

// How long the command takes to start and give up at once (no session bus), with this
// build on this machine now.
std::chrono::steady_clock::duration start_of_the_command()
{
    const auto started = std::chrono::steady_clock::now();
    run({VASTREL_BINARY, "--save"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    return std::chrono::steady_clock::now() - started;
}

// A stopped program cannot be told from a hung one, but from a long save it can: the
// command gives up after the short wait that it names, and the program saves again once
// it runs.
TEST_F(SaveCommand, AStoppedProgramIsReportedAfterTheShortWait)
{
    RunningApp app;
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);

    // What a user feels: the start of the command, the stated wait and a second.
    const auto limit = start_of_the_command() + 5s + 1s;
    app.child().kill(SIGSTOP);
    const auto sent = std::chrono::steady_clock::now();
    Child waiting({VASTREL_BINARY, "--save"});
    while (!waiting.has_ended() && std::chrono::steady_clock::now() < sent + limit) {
        std::this_thread::sleep_for(20ms);
    }
    const bool answered = waiting.has_ended();
    const auto waited = std::chrono::steady_clock::now() - sent;
    app.child().kill(SIGCONT);
    const Finished stopped = waiting.wait();
    ASSERT_TRUE(answered) << "no answer after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms, allowed "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() << " ms";
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, "vastrel did not answer within 5 s\n");
    EXPECT_EQ(app.clip_files().size(), 0u);

    const Finished saved = save_command();
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(app.clip_files().size(), 1u);
    EXPECT_EQ(saved.out, app.clip_files()[0].string() + "\n");
    EXPECT_TRUE(decodes_cleanly(app.clip_files()[0]));
    EXPECT_EQ(app.stop().status, 0);
}

TEST_F(SaveCommand, WithoutTheProgramItSaysSo)
{
    const Finished alone = save_command();
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, "vastrel is not running\n");
}

TEST_F(SaveCommand, TheSecondHotkeySavesOnlyTheLastSeconds)
{
    RunningApp app(light_recording + "[hotkeys]\nsave_last = \"Alt+F9\"\nsave_last_seconds = 3\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(9s);

    press_keys({"key", "alt+F9"});
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    press_save_hotkey();
    ASSERT_TRUE(app.wait_for("[INFO] saved ", 2)) << app.log();
    const auto clips = app.clip_files();
    ASSERT_EQ(clips.size(), 2u);
    // Two saves within a second get names that sort either way.
    const double first = clip_seconds(clips[0]);
    const double second = clip_seconds(clips[1]);
    const double last = std::min(first, second);
    EXPECT_GE(last, 3.0 - 0.05);
    EXPECT_LT(last, 3.0 + keyframe_interval);
    // The first hotkey saves everything still: the short save left the backlog whole.
    EXPECT_GT(std::max(first, second), 8.0);
    EXPECT_EQ(app.stop().status, 0);
}

}  // namespace
}  // namespace vastrel::test
