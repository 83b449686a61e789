// The tray application and the desktop's screen chooser, end to end in
// scripts/test-desktop-wayland: "Choose the screen again" asks the desktop instead of
// taking the kept choice, the tray keeps answering while the chooser is open, and a
// session the desktop closes is shared again with the kept choice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/wait_for.h"
#include "wayland_desktop.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

class WaylandScreenChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_wayland_desktop()) {
            GTEST_SKIP() << "needs the Wayland test desktop (scripts/test-desktop-wayland)";
        }
        desktop_control({"reset"});
    }
    // Answers a Start the test left unanswered.
    void TearDown() override
    {
        if (have_wayland_desktop()) {
            desktop_control({"reset"});
        }
    }

    static void wait_for_the_tray_item()
    {
        ASSERT_TRUE(wait_for([] { return !desktop_control({"tray-items"}).empty(); })) << "no tray item";
    }
};

TEST_F(WaylandScreenChoice, ChooseTheScreenAgainShowsTheChooserInsteadOfTheKeptChoice)
{
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    ASSERT_TRUE(std::filesystem::exists(app.token_file())) << "no choice was kept";
    wait_for_the_tray_item();
    ASSERT_FALSE(HasFailure());

    desktop_control({"tray-click", "Choose the screen again"});
    ASSERT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["starts"], 2);
    EXPECT_EQ(counts["restored"], 0) << "the kept choice was handed to the desktop";
    EXPECT_EQ(counts["chooser"], 2);
    EXPECT_TRUE(std::filesystem::exists(app.token_file())) << "the new choice is not kept";
}

// The desktop's chooser may stay open as long as the user likes: the menu opens meanwhile
// and the save hotkey is answered, with nothing to save yet.
TEST_F(WaylandScreenChoice, TheMenuAndTheSaveHotkeyAreAnsweredWhileTheChooserIsOpen)
{
    desktop_control({"stall-starts", "1"});
    WaylandApp app(light_recording);
    ASSERT_TRUE(wait_for([] { return portal_counts()["starts"] == 1; })) << app.log();
    ASSERT_TRUE(app.wait_for("[INFO] hotkeys: bound through the desktop's global shortcuts: ")) << app.log();
    wait_for_the_tray_item();
    ASSERT_FALSE(HasFailure());

    const std::string menu_seconds = desktop_control({"tray-menu-seconds"});
    ASSERT_FALSE(menu_seconds.empty());
    EXPECT_LT(std::stod(menu_seconds), 1.0) << "the menu took " << menu_seconds << " s to open";
    EXPECT_NE(desktop_control({"tray-menu"}).find("Waiting for the screen choice"), std::string::npos)
        << desktop_control({"tray-menu"});

    desktop_control({"activate", "save"});
    EXPECT_TRUE(app.wait_for("[WARN] no clip saved: recording is not running", 1, 3s)) << app.log();
    EXPECT_TRUE(app.clip_files().empty());
    EXPECT_EQ(app.count(recording_line), 0) << app.log();
    EXPECT_EQ(portal_counts()["starts"], 1) << "the chooser was asked for again";
}

// A desktop may close the session before (or without) ending its cast: the session's
// Closed signal alone ends the recording (of a screen; a window is a loss), which starts
// again without the chooser.
TEST_F(WaylandScreenChoice, ASessionTheDesktopClosesIsSharedAgainWithTheKeptChoice)
{
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();

    EXPECT_EQ(desktop_control({"close-sessions"}), "1\n");
    EXPECT_TRUE(app.wait_for("the desktop portal closed the sharing session")) << app.log();
    ASSERT_TRUE(app.wait_for(recording_line, 2, 20s)) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["starts"], 2);
    EXPECT_EQ(counts["restored"], 1);
    EXPECT_EQ(counts["chooser"], 1);
}

}  // namespace
}  // namespace vastrel::test
