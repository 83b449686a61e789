// A window shared through the desktop portal, end to end in scripts/test-desktop-wayland:
// the chooser is asked for windows, the clip shows that window only (the compositor sends
// it inside a buffer of the monitor's size), follows its size without a restart, and goes
// on in black once it closes; a kept screen is not taken for a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pipewire_picture_source.h"
#include "support/media_probe.h"
#include "support/notifications.h"
#include "support/process.h"
#include "support/wait_for.h"
#include "video/wayland/pipewire_screen_stream.h"
#include "wayland_desktop.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t green = 0x20e020;
constexpr uint32_t red = 0xe02020;
// light_recording with a window to share.
const std::string window_settings =
    "[video]\nfps = 10\nbitrate_mbit = 4\ncursor = false\nwindow = \"any\"\n[audio]\nmic = false\n";

class WaylandWindowShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_wayland_desktop()) {
            GTEST_SKIP() << "needs the Wayland test desktop (scripts/test-desktop-wayland)";
        }
        desktop_control({"reset"});
    }

    static std::filesystem::path save()
    {
        const Finished saved = run({VASTREL_BINARY, "--save"});
        EXPECT_EQ(saved.status, 0) << saved.err;
        return saved.out.empty() ? std::filesystem::path() : std::filesystem::path(saved.out.substr(0, saved.out.size() - 1));
    }

    // Every point of a grid over the picture, bars aside, has the window's colour. mutter 48
    // draws a shared window a few pixels inside its crop region (a black margin of 4-9 px
    // around it, seen in the whole buffer as well), so the grid keeps off the edges.
    static void expect_only(const DecodedPicture& picture, uint32_t colour, int left, int top, int right, int bottom)
    {
        constexpr int margin = 16;
        for (int y = top + margin; y < bottom - margin; y += (bottom - top - 2 * margin - 1) / 6) {
            for (int x = left + margin; x < right - margin; x += (right - left - 2 * margin - 1) / 6) {
                ASSERT_TRUE(near_colour(picture.at(x, y), colour)) << x << "," << y << ": " << hex_colour(picture.at(x, y));
            }
        }
    }

    // No point of the picture, edges included, has `colour`.
    static void expect_none(const DecodedPicture& picture, uint32_t colour)
    {
        for (int y = 0; y < picture.height; y += 2) {
            for (int x = 0; x < picture.width; x += 2) {
                ASSERT_FALSE(near_colour(picture.at(x, y), colour)) << x << "," << y << ": " << hex_colour(picture.at(x, y));
            }
        }
    }
};

TEST_F(WaylandWindowShare, TheClipShowsTheSharedWindowOnly)
{
    const WaylandColourWindow other("e02020", {"640x480"});  // red
    const WaylandColourWindow chosen("20e020", {"320x240"});
    WaylandApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    auto counts = portal_counts();
    EXPECT_EQ(counts["last_source_types"], 2) << "the chooser was not asked for windows";
    EXPECT_EQ(counts["windows"], 1);
    EXPECT_NE(app.log().find("recording Shared window (320x240)"), std::string::npos) << app.log();

    // The window's own size, not the monitor-sized buffer it comes in.
    const ClipInfo info = probe_clip(clip);
    ASSERT_FALSE(info.streams.empty());
    EXPECT_EQ(info.streams[0].width, 320);
    EXPECT_EQ(info.streams[0].height, 240);
    // Green all over: none of the other window's red.
    for (double seconds : {0.3, info.streams[0].duration_seconds - 0.3}) {
        SCOPED_TRACE(seconds);
        const DecodedPicture picture = decode_picture(clip, seconds);
        expect_only(picture, green, 0, 0, 320, 240);
        expect_none(picture, red);
    }
}

TEST_F(WaylandWindowShare, AResizedWindowIsFittedIntoTheSameClipWithoutARestart)
{
    WaylandColourWindow chosen("20e020", {"320x240", "480x240", "240x240"});
    WaylandApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);
    chosen.resize();  // wider: bars above and below
    ASSERT_TRUE(app.wait_for("the shared window is now 480x240")) << app.log();
    std::this_thread::sleep_for(2s);
    chosen.resize();  // square: bars left and right
    ASSERT_TRUE(app.wait_for("the shared window is now 240x240")) << app.log();
    std::this_thread::sleep_for(2s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(app.count(recording_line), 1) << app.log();
    EXPECT_EQ(app.count("restarting"), 0) << app.log();
    EXPECT_EQ(video_decode_warnings(clip), "");

    const ClipInfo info = probe_clip(clip);
    ASSERT_FALSE(info.streams.empty());
    const double end = info.streams[0].duration_seconds;
    // 480x240 into 320x240: 320x160 between bars of 40; 240x240: 240x240 between bars of 40.
    const struct {
        double seconds;
        int left, top, right, bottom;
    } moments[] = {{1.0, 0, 0, 320, 240}, {3.2, 0, 40, 320, 200}, {end - 0.5, 40, 0, 280, 240}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.seconds);
        const DecodedPicture picture = decode_picture(clip, moment.seconds);
        ASSERT_EQ(picture.width, 320);
        ASSERT_EQ(picture.height, 240);
        // The middle of the window's place: after a resize the test client on Qt 6.8 under
        // mutter 48 leaves part of its grown window unpainted, and the bars below are what
        // shows the new size fitted.
        const int middle_x = (moment.left + moment.right) / 2;
        const int middle_y = (moment.top + moment.bottom) / 2;
        expect_only(picture, green, middle_x - 56, middle_y - 46, middle_x + 56, middle_y + 46);
        if (moment.top > 0) {
            EXPECT_TRUE(near_colour(picture.at(160, 15), 0)) << hex_colour(picture.at(160, 15));
        }
        if (moment.left > 0) {
            EXPECT_TRUE(near_colour(picture.at(15, 120), 0)) << hex_colour(picture.at(15, 120));
        }
    }
}

// A compositor may also tell of a shared window's new size with a new stream format
// (mutter keeps the buffers and moves the crop region, as above): the pictures then come
// at the new size, and the capture keeps its own size and is neither resized nor closed.
TEST_F(WaylandWindowShare, ANewStreamFormatOfAWindowBringsPicturesOfItsSize)
{
    constexpr uint32_t red_bgrx = 0x00ff0000u;
    constexpr uint32_t blue_bgrx = 0x000000ffu;
    PipeWirePictureSource source(320, 240, red_bgrx);
    ASSERT_NE(source.node_id(), 0u);
    const int remote = connect_to_pipewire();
    ASSERT_GE(remote, 0);
    auto capture = video::open_pipewire_screen_stream(
        video::PortalScreenCast::from_pipewire_remote(remote, source.node_id(), video::PortalCursor::hidden,
                                                      video::ShareSource::window),
        10, std::stop_token());
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(wait_for([&] { return capture->grab_count() >= 3; }));
    const auto held = capture->latest_frame();

    source.paint(blue_bgrx);
    source.resize(640, 360);
    ASSERT_TRUE(wait_for([&] {
        const auto frame = capture->latest_frame();
        return frame->width == 640 && frame->height == 360 && all_pixels_are(*frame, blue_bgrx);
    })) << "no picture of the new size";
    EXPECT_FALSE(capture->size_changed());
    EXPECT_FALSE(capture->closed());
    EXPECT_EQ(capture->width(), 320);
    EXPECT_EQ(capture->height(), 240);
    EXPECT_TRUE(all_pixels_are(*held, red_bgrx)) << "the held frame changed";
}

// The portal cannot pick the next window by itself: black pictures, one toast saying how
// to choose another, and no restart, so the backlog before stays in the clip.
TEST_F(WaylandWindowShare, AClosedWindowGivesBlackPicturesAndOneToastWithoutARestart)
{
    if (!have_notification_server()) {
        GTEST_SKIP() << "needs the Wayland test desktop's notification server";
    }
    shown_notifications();
    auto chosen = std::make_unique<WaylandColourWindow>("20e020", std::vector<std::string>{"320x240"});
    WaylandApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);
    chosen.reset();
    ASSERT_TRUE(app.wait_for("the shared window's stream ended")) << app.log();
    std::this_thread::sleep_for(3s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(app.count(recording_line), 1) << app.log();

    std::vector<bool> dark_runs;
    for (const VideoFrame& frame : video_frames(clip)) {
        const bool dark = frame.luma < 20;
        if (dark_runs.empty() || dark_runs.back() != dark) {
            dark_runs.push_back(dark);
        }
    }
    EXPECT_EQ(dark_runs, (std::vector<bool>{false, true})) << "the window's colour, then black";
    const auto shown = shown_notifications();
    const auto told = std::ranges::count_if(shown, [](const ShownNotification& n) {
        return n.summary == "The recorded window has closed" &&
               n.body.find("Choose the screen again") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
}

// A desktop shares a kept choice again whatever is asked for: the screen kept from
// before must not stand in for the window asked for now.
TEST_F(WaylandWindowShare, AKeptScreenIsNotSharedWhenAWindowIsAskedFor)
{
    const WaylandColourWindow chosen("20e020", {"320x240"});
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    ASSERT_TRUE(std::filesystem::exists(app.token_file())) << "no choice was kept";

    app.write_config(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["starts"], 2);
    EXPECT_EQ(counts["restored"], 0) << "the kept screen was handed to the desktop";
    EXPECT_EQ(counts["windows"], 1);
    EXPECT_NE(app.log().find("recording Shared window (320x240)"), std::string::npos) << app.log();
}

// "Choose the screen again" asks the desktop for a window too, instead of the kept one.
TEST_F(WaylandWindowShare, ChooseTheScreenAgainAsksForAWindowAgain)
{
    const WaylandColourWindow chosen("20e020", {"320x240"});
    WaylandApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    const auto window_token = app.token_file().parent_path() / "window-share-token";
    ASSERT_TRUE(std::filesystem::exists(window_token)) << "no window choice was kept";
    ASSERT_TRUE(wait_for([] { return !desktop_control({"tray-items"}).empty(); })) << "no tray item";

    desktop_control({"tray-click", "Choose the screen again"});
    ASSERT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["restored"], 0) << "the kept window was handed to the desktop";
    EXPECT_EQ(counts["chooser"], 2);
    EXPECT_EQ(counts["windows"], 2);
    EXPECT_EQ(counts["last_source_types"], 2);
    EXPECT_TRUE(std::filesystem::exists(window_token)) << "the new choice is not kept";
}

}  // namespace
}  // namespace vastrel::test
