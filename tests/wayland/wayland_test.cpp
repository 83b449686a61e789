// The program on a Wayland desktop, end to end in scripts/test-desktop-wayland: the
// screen through the ScreenCast portal and PipeWire, the kept choice, a declined
// chooser, a stream that ends or changes size, a portal that never answers, the pointer
// as stream metadata, and the tray over StatusNotifierItem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stop_token>
#include <thread>

#include "core/error.h"
#include "pipewire_picture_source.h"
#include "support/desktop_scene.h"
#include "support/media_probe.h"
#include "support/notifications.h"
#include "support/wait_for.h"
#include "video/wayland/pipewire_screen_stream.h"
#include "video/wayland/portal_screencast.h"
#include "wayland_desktop.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

class WaylandDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_wayland_desktop()) {
            GTEST_SKIP() << "needs the Wayland test desktop (scripts/test-desktop-wayland)";
        }
        desktop_control({"reset"});
    }
};

// One picture of a clip at `seconds`, scaled to 64x36 RGB.
std::string picture_at(const std::filesystem::path& clip, double seconds)
{
    const Finished decoded = run({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", clip.string(),
                                  "-frames:v", "1", "-vf", "scale=64:36:flags=area", "-f", "rawvideo", "-pix_fmt",
                                  "rgb24", "-"});
    return decoded.status == 0 && decoded.out.size() == 64 * 36 * 3 ? decoded.out : std::string();
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb pixel(const std::string& picture, int x, int y)
{
    const auto* p = reinterpret_cast<const unsigned char*>(picture.data()) + (y * 64 + x) * 3;
    return {p[0], p[1], p[2]};
}

// The client's bar: the brightest column of the bottom right quadrant, in clip pixels.
int bar_column(const std::string& picture)
{
    int best = -1;
    int best_level = 0;
    for (int x = 32; x < 64; ++x) {
        const Rgb middle = pixel(picture, x, 27);
        const int level = middle.r + middle.g + middle.b;
        if (level > best_level) {
            best_level = level;
            best = x;
        }
    }
    return best_level > 600 ? best : -1;
}

// Video packets (time, bytes) of a clip.
std::vector<std::pair<double, int>> video_packets(const std::filesystem::path& clip)
{
    const Finished probed = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time,size", "-of", "csv=p=0", clip.string()});
    std::vector<std::pair<double, int>> packets;
    for (const std::string& line : lines_of(probed.out)) {
        const auto comma = line.find(',');
        if (comma != std::string::npos) {
            packets.emplace_back(std::stod(line.substr(0, comma)), std::stoi(line.substr(comma + 1)));
        }
    }
    return packets;
}

TEST_F(WaylandDesktop, ClipModeRecordsTheSharedScreenItsChangesAndRepeatsAStillOne)
{
    DrawingClient client;
    Tone tone(440);
    ClipSetup setup(light_recording);
    const TempDir state;
    Child clip({VASTREL_BINARY, "--clip", "7", setup.config().string()},
               {{"XDG_STATE_HOME", state.path().string()}});
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (clip.errors_so_far().find("recording ") == std::string::npos && !clip.has_ended() &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
    }
    // The bar moves for the first three seconds of the clip, then the screen stands still.
    std::this_thread::sleep_for(3s);
    client.hold();
    const Finished finished = clip.wait();
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("screen capture: Wayland session"), std::string::npos) << finished.err;
    EXPECT_EQ(portal_counts()["chooser"], 1);

    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);
    const ClipInfo info = probe_clip(files.front());
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].width, 1280);
    EXPECT_EQ(info.streams[0].height, 720);
    EXPECT_EQ(info.streams[1].type, "audio");

    // The client's quadrants where it draws them, and its bar at another place a
    // moment later while it moves.
    const std::string early = picture_at(files.front(), 0.5);
    const std::string later = picture_at(files.front(), 1.7);
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(later.empty());
    const Rgb red = pixel(early, 16, 9);
    const Rgb green = pixel(early, 48, 9);
    const Rgb blue = pixel(early, 16, 27);
    EXPECT_TRUE(red.r > 180 && red.g < 60 && red.b < 60) << red.r << "," << red.g << "," << red.b;
    EXPECT_TRUE(green.g > 180 && green.r < 60 && green.b < 60) << green.r << "," << green.g << "," << green.b;
    EXPECT_TRUE(blue.b > 180 && blue.r < 60 && blue.g < 60) << blue.r << "," << blue.g << "," << blue.b;
    ASSERT_NE(bar_column(early), -1);
    ASSERT_NE(bar_column(later), -1);
    EXPECT_NE(bar_column(early), bar_column(later));

    // The still end: one picture a slot all the same, nearly all of them repeats of a
    // few bytes (the compositor sends nothing, the program repeats the last picture).
    const auto packets = video_packets(files.front());
    const double end = packets.empty() ? 0 : packets.back().first;
    int still = 0;
    int small = 0;
    for (const auto& [at, bytes] : packets) {
        if (at >= end - 2.0) {
            ++still;
            small += bytes < 1000 ? 1 : 0;
        }
    }
    EXPECT_GE(still, 18);
    EXPECT_GE(small, still * 8 / 10) << small << " of " << still;

    // The tone plays through the clip as on X11.
    const DecodedAudio audio = decode_audio(files.front(), 0);
    const auto from = static_cast<std::ptrdiff_t>((2.0 - audio.start_seconds) * 48000);
    ASSERT_GT(static_cast<std::ptrdiff_t>(audio.samples.size()), from + 24000);
    EXPECT_GT(tone_amplitude(std::span<const float>(audio.samples).subspan(from, 24000), 440), 0.03);
}

TEST_F(WaylandDesktop, NoPortalIsARecordingFailureThatSaysSo)
{
    // A bus of its own that activates nothing: no portal answers there.
    const TempDir dir;
    const auto config = dir.path() / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (dir.path() / "bus").string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    Child bus({"dbus-daemon", "--nofork", "--config-file=" + config.string()});
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir.path() / "bus"); }));
    ClipSetup setup(light_recording);
    const Finished finished = setup.run_clip(
        2, false, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "bus").string()}});
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("screen sharing through the desktop portal: no desktop portal is running"),
              std::string::npos)
        << finished.err;
    bus.terminate();
}

// A portal that takes a request and never answers it: the recording fails with a
// timeout that names the call, instead of waiting for ever.
TEST_F(WaylandDesktop, APortalThatNeverAnswersEndsInATimeoutThatSaysSo)
{
    desktop_control({"stall-select-sources", "1"});
    ClipSetup setup(light_recording);
    const TempDir state;
    const Finished finished = setup.run_clip(2, false, {{"XDG_STATE_HOME", state.path().string()}});
    EXPECT_EQ(portal_counts()["select_sources"], 1) << "the call reached the portal";
    desktop_control({"reset"});  // answers the stalled call
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("SelectSources: the desktop portal did not answer within 20 s"), std::string::npos)
        << finished.err;
    EXPECT_TRUE(setup.clip_files().empty());
}

// The capture of a test's own stream, reached as the portal would hand it over.
Result<video::ScreenCapture> capture_of(const PipeWirePictureSource& source, video::PortalCursor cursor)
{
    const uint32_t node = source.node_id();
    if (node == 0) {
        return fail("the picture source has no node");
    }
    const int remote = connect_to_pipewire();
    if (remote < 0) {
        return fail("no PipeWire daemon to connect to");
    }
    return video::open_pipewire_screen_stream(video::PortalScreenCast::from_pipewire_remote(remote, node, cursor),
                                              10, std::stop_token());
}

class WaylandStreamMemory : public WaylandDesktop,
                     public ::testing::WithParamInterface<PipeWirePictureSource::Memory> {};

// The shared screen's stream changes size (the compositor's monitor changed mode, which
// mutter here cannot do): the capture says so and keeps its frames at the old size, so
// that the recording starts again at the new one, as on X11. Pictures keep coming for
// longer than the stream has buffers, and a frame the video thread still holds keeps its
// picture after the renegotiation took the stream's old buffers away (and the new ones,
// of another colour, may lie where they were).
TEST_P(WaylandStreamMemory, AStreamThatChangesSizeSetsSizeChanged)
{
    constexpr uint32_t red = 0x00ff0000u;
    PipeWirePictureSource source(320, 240, red, GetParam());
    auto capture = capture_of(source, video::PortalCursor::hidden);
    ASSERT_TRUE(capture) << capture.error().to_string();
    EXPECT_EQ(capture->width(), 320);
    EXPECT_EQ(capture->height(), 240);
    ASSERT_TRUE(wait_for([&] { return capture->grab_count() >= 10; }))
        << "pictures stopped after " << capture->grab_count();
    const auto held = capture->latest_frame();
    EXPECT_TRUE(all_pixels_are(*held, red)) << "red, as sent";
    EXPECT_FALSE(capture->size_changed());

    source.paint(0x000000ffu);
    source.resize(640, 360);
    EXPECT_TRUE(wait_for([&] { return capture->size_changed(); }));
    const uint64_t sent = source.pictures_sent();
    ASSERT_TRUE(wait_for([&] { return source.pictures_sent() >= sent + 3; })) << "the new size never streamed";
    EXPECT_FALSE(capture->closed());
    EXPECT_EQ(capture->latest_frame()->width, 320);
    EXPECT_TRUE(all_pixels_are(*held, red)) << "the held frame changed";
}

INSTANTIATE_TEST_SUITE_P(Memory, WaylandStreamMemory,
                         ::testing::Values(PipeWirePictureSource::Memory::own_memfd,
                                           PipeWirePictureSource::Memory::pipewire),
                         [](const auto& info) {
                             return info.param == PipeWirePictureSource::Memory::own_memfd ? "OwnMemfd"
                                                                                            : "PipeWirePool";
                         });

// With the pointer as metadata the capture draws it: at its place, over the last
// picture, also when a buffer brings only a new pointer position (an empty chunk).
TEST_F(WaylandDesktop, AMetadataPointerIsDrawnWhereItIsAndLeavesNoTrace)
{
    PipeWirePictureSource source(320, 240, 0x00ff0000u);
    auto capture = capture_of(source, video::PortalCursor::metadata);
    ASSERT_TRUE(capture) << capture.error().to_string();
    // Blue, green, red of one pixel of the newest frame.
    const auto colour_at = [&](int x, int y) {
        const video::CapturedFramePtr frame = capture->latest_frame();
        if (!frame) {
            return std::string("none");
        }
        const uint8_t* p = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride_bytes + 4 * x;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    const std::string red = "0,0,255";
    const std::string white = "255,255,255";
    ASSERT_TRUE(wait_for([&] { return colour_at(108, 108) == red; })) << colour_at(108, 108);

    source.move_cursor(100, 100);
    EXPECT_TRUE(wait_for([&] { return colour_at(108, 108) == white; })) << colour_at(108, 108);
    EXPECT_EQ(colour_at(120, 120), red) << "the pointer is 16 pixels wide";

    source.move_cursor(200, 50);
    EXPECT_TRUE(wait_for([&] { return colour_at(208, 58) == white; })) << colour_at(208, 58);
    EXPECT_EQ(colour_at(108, 108), red) << "the pointer's old place is clean";
}

// The same through the portal and the tray application: the recording starts again
// at the new size, with the kept choice.
TEST_F(WaylandDesktop, ARecordingOfAStreamThatChangesSizeStartsAgainAtTheNewSize)
{
    PipeWirePictureSource source(320, 240, 0x0000ff00u);
    const uint32_t node = source.node_id();
    ASSERT_NE(node, 0u) << "the picture source has no node";
    desktop_control({"share-node", std::to_string(node), "320x240"});
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for("[INFO] recording Shared screen (320x240)")) << app.log();
    source.resize(640, 360);
    ASSERT_TRUE(app.wait_for("[INFO] recording Shared screen (640x360)")) << app.log();
    EXPECT_EQ(app.count("the size of the monitor has changed"), 1) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["starts"], 2);
    EXPECT_EQ(counts["chooser"], 1);
}

TEST_F(WaylandDesktop, TheChooserComesOnceAndTheChoiceHoldsAcrossRestartsAndEndedStreams)
{
    DrawingClient client;
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    auto counts = portal_counts();
    EXPECT_EQ(counts["starts"], 1);
    EXPECT_EQ(counts["chooser"], 1);
    EXPECT_TRUE(std::filesystem::exists(app.token_file()));
    EXPECT_EQ(app.count("[video] monitor, follow_focus and the window's name are not used"), 1);

    // A setting that rebuilds the recording: a new session, with the kept choice.
    app.write_config("[video]\nfps = 12\nbitrate_mbit = 4\n[audio]\nmic = false\n");
    ASSERT_TRUE(app.wait_for(recording_line, 2)) << app.log();
    counts = portal_counts();
    EXPECT_EQ(counts["starts"], 2);
    EXPECT_EQ(counts["restored"], 1);
    EXPECT_EQ(counts["chooser"], 1);

    // The user stops sharing: the recording starts again at once, without asking.
    desktop_control({"end-streams"});
    ASSERT_TRUE(app.wait_for("the shared screen's stream ended")) << app.log();
    ASSERT_TRUE(app.wait_for(recording_line, 3, 20s)) << app.log();
    counts = portal_counts();
    EXPECT_EQ(counts["starts"], 3);
    EXPECT_EQ(counts["chooser"], 1);
    EXPECT_EQ(app.count("[video] monitor, follow_focus and the window's name are not used"), 1);
}

TEST_F(WaylandDesktop, ADeclinedChooserStopsRecordingWithOneNoticeAndNoRetries)
{
    if (!have_notification_server()) {
        GTEST_SKIP() << "needs the desktop's notification server";
    }
    desktop_control({"cancel-starts", "all"});
    const NotificationsSince notices;
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for("the screen sharing was declined")) << app.log();
    // Long enough for several automatic retries, had there been any.
    std::this_thread::sleep_for(30s);
    EXPECT_EQ(portal_counts()["starts"], 1);
    EXPECT_EQ(app.count(recording_line), 0);
    const auto shown = notices.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Nothing is recorded");
    EXPECT_NE(shown[0].body.find("Choose the screen again"), std::string::npos) << shown[0].body;

    // The menu's item asks again, and this time the user shares.
    desktop_control({"reset"});
    desktop_control({"tray-click", "Choose the screen again"});
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    EXPECT_EQ(portal_counts()["chooser"], 1);
}

TEST_F(WaylandDesktop, TheTrayMenuOverStatusNotifierItemSavesAClip)
{
    DrawingClient client;
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    ASSERT_TRUE(wait_for([] { return !desktop_control({"tray-items"}).empty(); }));
    // The Monitor menu names the shared screen from the tick after the recording started.
    EXPECT_TRUE(wait_for([] {
        return desktop_control({"tray-menu"}).find("Shared screen (1280x720)") != std::string::npos;
    })) << desktop_control({"tray-menu"});
    std::this_thread::sleep_for(3s);

    desktop_control({"tray-click", "Save clip"});
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    const auto clips = app.clip_files();
    ASSERT_EQ(clips.size(), 1u);
    const ClipInfo info = probe_clip(clips.front());
    ASSERT_FALSE(info.streams.empty());
    EXPECT_EQ(info.streams[0].width, 1280);
    EXPECT_EQ(info.streams[0].height, 720);
    EXPECT_GT(info.duration_seconds, 2.0);
}

// The screenshot is the shared screen's picture as the stream brings it: its size, and
// the client's colours exactly where it draws them.
TEST_F(WaylandDesktop, AScreenshotIsTheSharedScreenAtItsSize)
{
    DrawingClient client;
    client.hold();
    WaylandApp app(light_recording + "cursor = false\n");
    ASSERT_TRUE(app.wait_for(recording_line)) << app.log();
    std::this_thread::sleep_for(2s);
    const Finished shot = run({VASTREL_BINARY, "--screenshot"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_TRUE(shot.out.ends_with(".png\n")) << shot.out;
    const DecodedPicture png = decode_picture(shot.out.substr(0, shot.out.size() - 1));
    ASSERT_EQ(png.width, 1280);
    ASSERT_EQ(png.height, 720);
    EXPECT_EQ(png.at(320, 180), 0xff0000u);
    EXPECT_EQ(png.at(960, 180), 0x00ff00u);
    EXPECT_EQ(png.at(320, 540), 0x0000ffu);
}

}  // namespace
}  // namespace vastrel::test
