// Following the focus in the test desktop split into two RandR monitors: the recording
// switches to the monitor of the focused window in the same clip, without a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "running_app.h"
#include "support/colour_window.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";

bool reddish(uint32_t colour) { return (colour >> 16) > 160 && ((colour >> 8) & 0xff) < 90; }
bool greenish(uint32_t colour) { return ((colour >> 8) & 0xff) > 160 && (colour >> 16) < 90; }

class FollowFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_program("xrandr") || !have_program("xdotool")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop) with xrandr and xdotool";
        }
        // The screen's own output becomes the left half; the right half a monitor of its own.
        ASSERT_EQ(run({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen"}).status, 0);
        ASSERT_EQ(run({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"}).status, 0);
        split_ = true;
    }
    void TearDown() override
    {
        if (split_) {
            run({"xrandr", "--delmonitor", "right"});
            run({"xrandr", "--delmonitor", "left"});
        }
    }

    static void focus(const ColourWindow& window)
    {
        ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(window.id())}).status, 0);
    }

    bool split_ = false;
};

TEST_F(FollowFocus, TheClipSwitchesToTheMonitorOfTheFocusedWindow)
{
    const ColourWindow on_left("left window", 0xe02020, 100, 100, 400, 300);
    const ColourWindow on_right("right window", 0x20e020, 1200, 100, 400, 300);
    focus(on_left);
    RunningApp app(light_recording + "cursor = false\nfollow_focus = true\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_EQ(app.count("following the focus, first on the monitor left"), 1) << app.log();
    std::this_thread::sleep_for(3s);

    const auto moved_at = std::chrono::steady_clock::now();
    focus(on_right);
    ASSERT_TRUE(app.wait_for("following the focus to the monitor right", 1, 10s)) << app.log();
    // Told, not asserted: the focus is looked at four times a second.
    std::cout << "switched after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved_at).count()
              << " ms (at most the log's poll)\n";
    std::this_thread::sleep_for(3s);
    const Finished saved = run({VASTREL_BINARY, "--save"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::filesystem::path clip = saved.out.substr(0, saved.out.size() - 1);
    EXPECT_EQ(app.count(recording_line), 1) << app.log();

    const DecodedPicture before = decode_picture(clip, 1.5);
    ASSERT_EQ(before.width, 960);
    ASSERT_EQ(before.height, 1080);
    // The left monitor: the red window at (100, 100), nothing of the green one.
    EXPECT_TRUE(reddish(before.at(300, 250))) << std::hex << before.at(300, 250);
    EXPECT_FALSE(greenish(before.at(440, 250))) << std::hex << before.at(440, 250);
    const ClipInfo info = probe_clip(clip);
    ASSERT_FALSE(info.streams.empty());
    const DecodedPicture after = decode_picture(clip, info.streams[0].duration_seconds - 0.5);
    ASSERT_EQ(after.width, 960);
    // The right monitor: the green window at (1200 - 960, 100).
    EXPECT_TRUE(greenish(after.at(440, 250))) << std::hex << after.at(440, 250);
    EXPECT_FALSE(reddish(after.at(300, 250))) << std::hex << after.at(300, 250);
    EXPECT_EQ(video_decode_warnings(clip), "");
}

}  // namespace
}  // namespace vastrel::test
