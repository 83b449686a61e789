// Whatever ends the tray application while it writes a clip, the clip is complete or not
// there: killed on X11, and ended by Qt at once when the Wayland compositor goes away.
// The clip goes to a slow disk, and the program is stopped while it writes, so that the
// end always comes in the middle of the save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "running_app.h"
#include "support/open_files.h"
#include "support/wait_for.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";

// Asks for a save through `vastrel --save` and stops the program while the save writes
// its clip; false when that did not come about.
bool stopped_while_writing(RunningApp& app, std::unique_ptr<Child>& save_command)
{
    if (!app.wait_for(recording_line)) {
        return false;
    }
    // A backlog that takes the slow disk a good while to write.
    std::this_thread::sleep_for(10s);
    save_command = std::make_unique<Child>(std::vector<std::string>{VASTREL_BINARY, "--save"});
    if (!wait_for([&] { return has_open_file_in(app.child().pid(), app.clips()); })) {
        return false;
    }
    app.child().kill(SIGSTOP);
    if (app.count("[INFO] saved ") > 0) {
        app.child().kill(SIGCONT);
        return false;
    }
    return true;
}

// Waits for the program's end, for at most `limit`.
bool ends_within(RunningApp& app, std::chrono::seconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!app.child().has_ended() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
    }
    return app.child().has_ended();
}

bool decodes_whole(const std::filesystem::path& clip)
{
    return run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", clip.string(), "-f", "null", "-"}).status == 0;
}

// The clip folder after an end in the middle of the save: the clips that the log names
// as saved, each complete, and nothing else (no part of a clip, no temporary file). A
// clip named in the instant before the end is there and complete, though the end may
// have come before its line was logged.
void expect_only_complete_clips(const RunningApp& app)
{
    const auto files = app.clip_files();
    EXPECT_GE(static_cast<int>(files.size()), app.count("[INFO] saved ")) << app.log();
    EXPECT_LE(static_cast<int>(files.size()), app.count("[INFO] saved ") + 1) << app.log();
    for (const auto& file : files) {
        EXPECT_TRUE(file.extension() == ".mp4" && decodes_whole(file)) << file << " is not a complete clip";
    }
}

TEST(AbruptEnd, AKillDuringASaveLeavesNoPartOfTheClip)
{
    if (!have_desktop() || std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    RunningApp app(light_recording, slow_clip_disk());
    std::unique_ptr<Child> save_command;
    ASSERT_TRUE(stopped_while_writing(app, save_command)) << app.log();
    app.child().kill(SIGKILL);
    app.child().wait();
    EXPECT_EQ(save_command->wait().status, 1);
    expect_only_complete_clips(app);
}

TEST(WaylandAbruptEnd, ALostCompositorDuringASaveLeavesNoPartOfTheClip)
{
    if (!on_wayland_test_desktop()) {
        GTEST_SKIP() << "needs scripts/test-desktop-wayland";
    }
    EnvChanges env = slow_clip_disk();
    env.merge(wayland_display());
    RunningApp app(light_recording, env);
    std::unique_ptr<Child> save_command;
    ASSERT_TRUE(stopped_while_writing(app, save_command)) << app.log();
    const Finished restarted = run({std::getenv("VASTREL_DESKTOP_CONTROL"), "restart-compositor"});
    app.child().kill(SIGCONT);
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    ASSERT_TRUE(ends_within(app, 30s)) << "the program outlived its compositor: " << app.log();
    const Finished ended = app.child().wait();
    EXPECT_NE(ended.status, 0) << ended.err;
    EXPECT_EQ(save_command->wait().status, 1);
    expect_only_complete_clips(app);
}

}  // namespace
}  // namespace vastrel::test
