// Screenshots from the real tray application in the test desktop: `vastrel --screenshot`
// and the screenshot hotkey write the picture being recorded as a PNG at the screen's
// size, whose pixels are the screen's, and the user sees it confirmed.
#include <gtest/gtest.h>

#include <thread>

#include "running_app.h"
#include "support/colour_window.h"
#include "support/key_presses.h"
#include "support/media_probe.h"
#include "support/notifications.h"
#include "support/wait_for.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";

class ScreenshotCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server() || !have_program("xdotool")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        shown_notifications();  // clears what earlier tests left on screen
    }
};

// Pixels of the PNG that differ from the screen grab.
int differing_pixels(const DecodedPicture& png, const ScreenGrab& screen)
{
    int differing = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            differing += png.at(x, y) != screen.at(x, y) ? 1 : 0;
        }
    }
    return differing;
}

TEST_F(ScreenshotCommand, TheCommandAndTheHotkeyWriteTheScreenAsItIs)
{
    // Quarters of four colours and a small window at an odd place, so that a shifted,
    // scaled or mirrored picture shows.
    ColourWindow quarters[] = {
        {"top left", 0xd02020, 0, 0, 960, 540},
        {"top right", 0x20d020, 960, 0, 960, 540},
        {"bottom left", 0x2020d0, 0, 540, 960, 540},
        {"bottom right", 0xe0e0e0, 960, 540, 960, 540},
    };
    const ColourWindow marker("marker", 0x101010, 333, 777, 17, 9);
    RunningApp app(light_recording + "cursor = false\n[hotkeys]\nscreenshot = \"Ctrl+F7\"\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);

    const ScreenGrab screen = grab_screen();
    const Finished shot = run({VASTREL_BINARY, "--screenshot"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_TRUE(shot.out.ends_with(".png\n")) << shot.out;
    const std::filesystem::path path = shot.out.substr(0, shot.out.size() - 1);
    EXPECT_EQ(path.parent_path(), app.clips());
    const DecodedPicture png = decode_picture(path);
    EXPECT_EQ(png.codec, "png");
    ASSERT_EQ(png.width, screen.width);
    ASSERT_EQ(png.height, screen.height);
    EXPECT_EQ(png.at(340, 780), 0x101010u);
    EXPECT_EQ(differing_pixels(png, screen), 0);
    EXPECT_TRUE(wait_for([] { return !shown_notifications().empty(); }));
    const auto shown = shown_notifications();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].summary, "Screenshot saved");
    EXPECT_EQ(shown[0].body, path.filename().string());

    // The hotkey takes the same road; the picture has changed meanwhile.
    quarters[0].paint(0xf0f000);
    std::this_thread::sleep_for(1s);
    press_keys({"key", "ctrl+F7"});
    ASSERT_TRUE(app.wait_for("[INFO] screenshot saved to ", 2, 20s)) << app.log();
    std::vector<std::filesystem::path> pngs;
    for (const auto& file : app.clip_files()) {
        if (file.extension() == ".png" && file != path) {
            pngs.push_back(file);
        }
    }
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_EQ(decode_picture(pngs[0]).at(100, 100), 0xf0f000u);
}

}  // namespace
}  // namespace vastrel::test
