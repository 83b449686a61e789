// Recording one program's window in the test desktop: the clip shows that window's own
// picture whatever covers it, follows its size without a restart, and goes on in black
// while it is closed until it opens again. Pictures are checked by colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "running_app.h"
#include "support/colour_window.h"
#include "support/media_probe.h"
#include "support/notifications.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* recording_line = "[INFO] recording ";
constexpr uint32_t red = 0xe02020;
constexpr uint32_t blue = 0x2020e0;
constexpr uint32_t green = 0x20e020;

const std::string window_settings = light_recording + "cursor = false\nwindow = \"CHOSEN\"\n";

// The clip's pictures told apart by luma (black, red, green), each run of equal ones once.
enum Phase { red_phase, black_phase, green_phase };
std::vector<Phase> colour_phases(const std::filesystem::path& clip)
{
    std::vector<Phase> phases;
    for (const VideoFrame& frame : video_frames(clip)) {
        const Phase phase = frame.luma < 10 ? black_phase : frame.luma < 100 ? red_phase : green_phase;
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
    }
    return phases;
}

class WindowRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        shown_notifications();
    }

    static std::filesystem::path save()
    {
        const Finished saved = run({VASTREL_BINARY, "--save"});
        EXPECT_EQ(saved.status, 0) << saved.err;
        return saved.out.empty() ? std::filesystem::path() : std::filesystem::path(saved.out.substr(0, saved.out.size() - 1));
    }
};

TEST_F(WindowRecording, TheChosenWindowFillsThePictureAndNothingOverItShows)
{
    const ColourWindow chosen("the chosen one", red, 100, 100, 640, 360);
    const ColourWindow cover("cover", blue, 300, 200, 400, 300);  // on top, over most of it
    RunningApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_EQ(app.count("following the window \"the chosen one\""), 1) << app.log();
    std::this_thread::sleep_for(3s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());

    const DecodedPicture frame = decode_picture(clip, 1.5);
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 360);
    for (int y = 4; y < 360; y += 32) {
        for (int x = 4; x < 640; x += 32) {
            ASSERT_TRUE(near_colour(frame.at(x, y), red)) << x << "," << y << ": " << hex_colour(frame.at(x, y));
        }
    }
}

// Pixels of the frame within `reach` of (x, y) that are not near `colour`.
int other_pixels_around(const DecodedPicture& frame, int x, int y, int reach, uint32_t colour)
{
    int other = 0;
    for (int row = std::max(0, y - reach); row < std::min(frame.height, y + reach); ++row) {
        for (int column = std::max(0, x - reach); column < std::min(frame.width, x + reach); ++column) {
            other += near_colour(frame.at(column, row), colour) ? 0 : 1;
        }
    }
    return other;
}

// The pointer is drawn in where it is over the window, wherever the window has moved;
// away from it, the picture is the window alone.
TEST_F(WindowRecording, ThePointerShowsOverTheWindowWhereverItIs)
{
    if (!have_program("xdotool")) {
        GTEST_SKIP() << "needs xdotool";
    }
    ColourWindow chosen("chosen", red, 100, 100, 640, 360);
    RunningApp app(light_recording + "cursor = true\nwindow = \"chosen\"\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    run({"xdotool", "mousemove", "420", "280"});  // (320, 180) in the window
    std::this_thread::sleep_for(2s);
    chosen.move(1000, 600);  // the pointer is now far from it
    std::this_thread::sleep_for(2s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());

    const DecodedPicture over = decode_picture(clip, 1.5);
    ASSERT_EQ(over.width, 640);
    EXPECT_GT(other_pixels_around(over, 320, 180, 24, red), 20);
    EXPECT_EQ(other_pixels_around(over, 100, 300, 24, red), 0);
    const ClipInfo info = probe_clip(clip);
    ASSERT_FALSE(info.streams.empty());
    const DecodedPicture moved = decode_picture(clip, info.streams[0].duration_seconds - 0.5);
    EXPECT_EQ(other_pixels_around(moved, 320, 180, 24, red), 0);
    EXPECT_TRUE(near_colour(moved.at(10, 10), red)) << hex_colour(moved.at(10, 10));
}

// WM_NAME of type STRING is Latin-1; the configuration is UTF-8.
TEST_F(WindowRecording, ALatin1TitleIsFoundByItsUtf8Text)
{
    const ColourWindow other("other", blue, 0, 0, 320, 180);
    const ColourWindow chosen("le caf\xe9", red, 400, 0, 320, 180);
    RunningApp app(light_recording + "cursor = false\nwindow = \"café\"\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_EQ(app.count("following the window \"le café\""), 1) << app.log();
}

TEST_F(WindowRecording, AResizedWindowIsFittedIntoTheSameClipWithoutARestart)
{
    ColourWindow chosen("chosen", red, 0, 0, 640, 360);
    RunningApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);
    chosen.resize(320, 360);  // narrower: bars left and right
    std::this_thread::sleep_for(2s);
    chosen.resize(640, 180);  // wider: bars above and below
    std::this_thread::sleep_for(2s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(app.count(recording_line), 1) << app.log();
    EXPECT_EQ(video_decode_warnings(clip), "");

    const ClipInfo info = probe_clip(clip);
    ASSERT_FALSE(info.streams.empty());
    const double end = info.streams[0].duration_seconds;
    const struct {
        double seconds;
        int bar_x, bar_y;  // a point in the bars, or -1 for none
    } moments[] = {{1.0, -1, -1}, {3.0, 60, 180}, {end - 0.5, 320, 30}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.seconds);
        const DecodedPicture frame = decode_picture(clip, moment.seconds);
        ASSERT_EQ(frame.width, 640);
        ASSERT_EQ(frame.height, 360);
        EXPECT_TRUE(near_colour(frame.at(320, 180), red)) << hex_colour(frame.at(320, 180));
        if (moment.bar_x >= 0) {
            EXPECT_TRUE(near_colour(frame.at(moment.bar_x, moment.bar_y), 0)) << hex_colour(frame.at(moment.bar_x, moment.bar_y));
        } else {
            EXPECT_TRUE(near_colour(frame.at(10, 10), red)) << hex_colour(frame.at(10, 10));
        }
    }
}

TEST_F(WindowRecording, AClosedWindowGivesBlackUntilItOpensAgainInTheSameClip)
{
    auto chosen = std::make_unique<ColourWindow>("chosen", red, 0, 0, 640, 360);
    RunningApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(3s);
    chosen.reset();
    ASSERT_TRUE(app.wait_for("the recorded window has closed")) << app.log();
    std::this_thread::sleep_for(3s);
    const ColourWindow again("chosen again", green, 50, 50, 640, 360);
    ASSERT_TRUE(app.wait_for("following the window \"chosen again\"")) << app.log();
    std::this_thread::sleep_for(3s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(app.count(recording_line), 1) << app.log();

    // Red, black, green, in this order and nothing else.
    EXPECT_EQ(colour_phases(clip), (std::vector<Phase>{red_phase, black_phase, green_phase}));
    const auto shown = shown_notifications();
    const auto told = std::ranges::count_if(
        shown, [](const ShownNotification& n) { return n.summary == "The recorded window has closed"; });
    EXPECT_EQ(told, 1);
}

// A minimised (unmapped) window keeps its last picture, not black, until it is back.
TEST_F(WindowRecording, AMinimisedWindowKeepsItsLastPicture)
{
    ColourWindow chosen("chosen", red, 0, 0, 640, 360);
    RunningApp app(window_settings);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);
    chosen.hide();
    std::this_thread::sleep_for(2s);
    chosen.paint(green);  // drawn while hidden: seen once it is shown again
    chosen.show();
    chosen.paint(green);
    std::this_thread::sleep_for(2s);
    const auto clip = save();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(app.count("the recorded window has closed"), 0);

    EXPECT_EQ(colour_phases(clip), (std::vector<Phase>{red_phase, green_phase}));
}

}  // namespace
}  // namespace vastrel::test
