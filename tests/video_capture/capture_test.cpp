/*
 * Checks the screen capture against private X servers: a painter puts a known picture or box on
 * the screen, the capture grabs it on its own thread, and the frames are compared with the
 * expected pixels byte by byte. Because the two sides run unsynchronised, the tests poll
 * latest_frame(), grab_count() and the closed and size_changed flags through eventually() instead
 * of expecting a result at once. Xvfb serves the tests with a fixed screen, and Xvnc with xrandr
 * those that resize the screen or redefine its monitors. Two tests also pass a captured frame
 * through the converter and check one luma value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/clock.h"
#include "support/lacking.h"
#include "support/private_display.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/display.h"
#include "x_server.h"

namespace vastrel::video {
namespace {

using namespace std::chrono_literals;
using testing::make_picture;
using testing::Painter;
using testing::XServer;

// Waits for a condition that the capture thread brings about; the limit only keeps a
// broken build from hanging.
bool eventually(const std::function<bool()>& condition)
{
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        // The condition runs about every 2 ms for up to 10 s, so it must be cheap enough to repeat
        // and must not depend on being called only once.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Where the frame first differs from `expected`, for failure messages.
std::string first_difference(const CapturedFramePtr& frame, const std::vector<uint8_t>& expected)
{
    if (!frame) {
        return "no frame";
    }
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            // Rows in the frame are stride_bytes apart, which may be more than width * 4, while
            // `expected` is packed without gaps. The two offsets are therefore computed
            // differently.
            const uint8_t* got = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride_bytes + 4 * x;
            const uint8_t* want = &expected[(static_cast<size_t>(y) * frame->width + x) * 4];
            if (std::memcmp(got, want, 3) != 0) {
                // Bytes lie in memory as blue, green, red, so they are printed from index 2 down
                // to 0 and read as the usual RRGGBB.
                return fmt::format("at {},{}: {:02x}{:02x}{:02x} instead of {:02x}{:02x}{:02x}", x, y, got[2], got[1],
                                   got[0], want[2], want[1], want[0]);
            }
        }
    }
    return "none";
}

// The frame shows `expected` (BGRX, the frame's size), ignoring the fourth byte and,
// when asked, the bottom-right corner where the tests park the pointer.
bool shows(const CapturedFramePtr& frame, const std::vector<uint8_t>& expected, bool ignore_corner = false)
{
    // No frame yet counts as "not shown", which lets eventually() poll this from the moment the
    // capture is created.
    if (!frame) {
        return false;
    }
    for (int y = 0; y < frame->height; ++y) {
        const uint8_t* row = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride_bytes;
        // The size comes from the frame alone, so `expected` must hold at least width * height * 4
        // bytes. A picture made for a larger screen would be read with the wrong row length.
        const uint8_t* want = &expected[static_cast<size_t>(y) * frame->width * 4];
        for (int x = 0; x < frame->width; ++x) {
            // The corner is 64x64 pixels: on a 1920x1080 frame it is x from 1856 and y from 1016.
            // A pointer whose hot spot is the last pixel is drawn inside it.
            if (ignore_corner && x >= frame->width - 64 && y >= frame->height - 64) {
                continue;
            }
            if (std::memcmp(row + 4 * x, want + 4 * x, 3) != 0) {
                return false;
            }
        }
    }
    return true;
}

// A failed enumeration and a missing name both give nullopt, so a caller's assertion cannot tell
// them apart. Names are compared exactly, and the first match wins.
std::optional<MonitorInfo> find_monitor(const std::string& display, const std::string& name)
{
    auto monitors = enumerate_monitors(display);
    if (!monitors) {
        return std::nullopt;
    }
    for (const MonitorInfo& monitor : *monitors) {
        if (monitor.name == name) {
            return monitor;
        }
    }
    return std::nullopt;
}

// The expected values are 9,000,000 / fps rounded down, with 10,000,000 ticks to the second: 60
// fps gives 150,000 ticks, or 15 ms of a 16.7 ms period. At 9,000,000 fps one tick is left, one
// fps more rounds to 0, and a rate of 0 must give 0 instead of dividing by zero.
TEST(MinUpdateInterval, NinetyPercentOfAFramePeriod)
{
    const struct {
        uint32_t fps;
        int64_t ticks;
    } cases[] = {{60, 150'000}, {30, 300'000}, {240, 37'500}, {1, 9'000'000}, {9'000'000, 1}, {9'000'001, 0}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(min_update_interval_ticks(c.fps), c.ticks) << c.fps;
    }
}

// A private 1920x1080 Xvfb (the shared test desktop has clients of its own that come
// and go over the screen), its monitor covered by a window that shows known pictures.
class DesktopCapture : public ::testing::Test {
protected:
    // Runs before each test, so every test has a server and a painter of its own and no picture is
    // left over from another. A skip or a failed assertion in here keeps the test body from
    // running.
    void SetUp() override
    {
        if (!test::have_program("Xvfb")) {
            GTEST_SKIP() << test::lacking("Xvfb");
        }
        auto server = XServer::start({"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        ASSERT_TRUE(server);
        server_.emplace(std::move(*server));
        auto monitors = enumerate_monitors(server_->display());
        ASSERT_TRUE(monitors) << monitors.error().to_string();
        monitor_ = monitors->front();
        // The painter's window takes the monitor's exact position and size, so a picture of the
        // monitor's size covers all that the capture sees.
        if (auto painter = Painter::connect(server_->display(), monitor_.x, monitor_.y, monitor_.width, monitor_.height)) {
            painter_.emplace(std::move(*painter));
        }
        ASSERT_TRUE(painter_);
        // The pointer rests in the bottom-right corner unless a test wants it elsewhere.
        painter_->move_pointer(monitor_.x + monitor_.width - 1, monitor_.y + monitor_.height - 1);
    }

    // The rate of 60 fps makes a frame period about 17 ms; the quiet times and pauses in the tests
    // below are chosen against that.
    ScreenCapture start(bool cursor)
    {
        auto capture = ScreenCapture::create(monitor_, cursor, 60);
        EXPECT_TRUE(capture) << capture.error().to_string();
        return std::move(*capture);
    }

    // The colour function gets coordinates relative to the monitor and returns 0xRRGGBB; the
    // result has the size that shows() needs for this monitor's frames.
    std::vector<uint8_t> picture(const std::function<uint32_t(int, int)>& colour) const
    {
        return make_picture(monitor_.width, monitor_.height, colour);
    }

    // Members are destroyed in reverse order, so the painter goes before the server it is
    // connected to. Keep server_ declared first.
    std::optional<XServer> server_;
    MonitorInfo monitor_;
    std::optional<Painter> painter_;
};

TEST_F(DesktopCapture, KnownPicturesComeBackPixelExact)
{
    // The cursor stays out of the frames here, so the comparison can cover every pixel, including
    // the corner where the pointer rests.
    ScreenCapture capture = start(false);
    EXPECT_EQ(capture.width(), monitor_.width);
    EXPECT_EQ(capture.height(), monitor_.height);
    const struct {
        const char* name;
        std::function<uint32_t(int, int)> colour;
    } cases[] = {
        {"red", [](int, int) { return 0xff0000u; }},
        {"white", [](int, int) { return 0xffffffu; }},
        {"black", [](int, int) { return 0x000000u; }},
        {"gradient", [](int x, int y) { return static_cast<uint32_t>(((x & 0xff) << 16) | ((y & 0xff) << 8) | ((x + y) & 0xff)); }},
    };
    // The plain colours reveal swapped or lost channels, and the gradient reveals shifted or
    // skewed rows: pixel (300, 10) is 0x2c0a36, from 300 & 0xff = 0x2c, 10 = 0x0a and 310 & 0xff =
    // 0x36.
    for (const auto& c : cases) {
        const auto expected = picture(c.colour);
        painter_->show(expected);
        EXPECT_TRUE(eventually([&] { return shows(capture.latest_frame(), expected); }))
            << c.name << " " << first_difference(capture.latest_frame(), expected);
        const CapturedFramePtr frame = capture.latest_frame();
        EXPECT_EQ(frame->width, monitor_.width);
        EXPECT_EQ(frame->height, monitor_.height);
    }
}

TEST_F(DesktopCapture, StillScreenDeliversNoNewFrame)
{
    // Both modes are tried because with the cursor on the capture also has the pointer to follow,
    // and a resting pointer must not cause grabs either.
    for (const bool cursor : {false, true}) {
        ScreenCapture capture = start(cursor);
        const auto expected = picture([](int x, int) { return x < 100 ? 0x00ff00u : 0x0000ffu; });
        painter_->show(expected);
        // With the cursor on, the pointer is drawn in the bottom-right corner, so that corner is
        // left out of the comparison.
        ASSERT_TRUE(eventually([&] { return shows(capture.latest_frame(), expected, cursor); }))
            << cursor << " " << first_difference(capture.latest_frame(), expected);
        // A grab that raced with the last drawing request may follow once, late on a
        // loaded machine; a capture that keeps grabbing never goes quiet for twenty
        // frame periods.
        uint64_t grabs = capture.grab_count();
        auto quiet_since = std::chrono::steady_clock::now();
        // Each new grab restarts the quiet time. A capture that never rests keeps restarting it
        // until eventually() gives up after 10 s, which fails the test. 340 ms is just over twenty
        // periods of 16.7 ms.
        ASSERT_TRUE(eventually([&] {
            if (capture.grab_count() != grabs) {
                grabs = capture.grab_count();
                quiet_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quiet_since > 340ms;
        })) << "cursor " << cursor;
        const CapturedFramePtr settled = capture.latest_frame();
        grabs = capture.grab_count();
        // And it stays quiet.
        std::this_thread::sleep_for(340ms);
        EXPECT_EQ(capture.grab_count(), grabs) << "cursor " << cursor;
        // Compares the pointers and not the pixels: the very same frame object must still be in
        // the slot.
        EXPECT_EQ(capture.latest_frame(), settled) << "cursor " << cursor;
    }
}

TEST_F(DesktopCapture, MovingWindowIsFollowed)
{
    ScreenCapture capture = start(false);
    painter_->show(picture([](int, int) { return 0u; }));
    // The step from (200, 40) to (201, 41) changes only thin strips along the box's edges, since
    // old and new position overlap almost fully. The last position puts the box against the
    // screen's origin.
    for (const auto& [x, y] : {std::pair{10, 10}, {200, 40}, {201, 41}, {640, 300}, {0, 0}}) {
        painter_->show_box(x, y, 64, 0xffff00);
        // Only the new box is expected on black, so a frame that still shows the box at its former
        // place does not pass.
        const auto expected = picture([&](int px, int py) {
            return px >= x && px < x + 64 && py >= y && py < y + 64 ? 0xffff00u : 0u;
        });
        EXPECT_TRUE(eventually([&] { return shows(capture.latest_frame(), expected); })) << x << "," << y;
    }
}

TEST_F(DesktopCapture, HeldFramesAreNeverOverwritten)
{
    // Three buffers: with two frames held here and one in the slot, the capture must
    // wait for a buffer instead of drawing into a frame someone still reads.
    ScreenCapture capture = start(false);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<CapturedFramePtr> held;
    // Red and green are each held after they have been seen complete, which takes two of the three
    // buffers for the rest of the test.
    for (const uint32_t colour : {0xff0000u, 0x00ff00u}) {
        pictures.push_back(picture([colour](int, int) { return colour; }));
        painter_->show(pictures.back());
        ASSERT_TRUE(eventually([&] { return shows(capture.latest_frame(), pictures.back()); }));
        held.push_back(capture.latest_frame());
    }
    const auto white = picture([](int, int) { return 0xffffffu; });
    painter_->show(white);
    // Only the identity of the frame is checked: with no buffer left after this one, it may have
    // caught the white picture half drawn.
    EXPECT_TRUE(eventually([&] { return capture.latest_frame() != held.back(); }));
    // About six frame periods, time enough for a capture that reuses held buffers to spoil one of
    // them.
    std::this_thread::sleep_for(100ms);
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(shows(held[i], pictures[i])) << i;
    }
    // A buffer comes back: the whole change is picked up.
    held.front().reset();
    // Resetting the red frame gives the capture a buffer to draw into. Nothing is painted in
    // between, so the change must have stayed pending while no buffer was free.
    EXPECT_TRUE(eventually([&] { return shows(capture.latest_frame(), white); }));
    EXPECT_TRUE(shows(held[1], pictures[1]));
}

// The video thread sleeps in wait_for_new_frame while the screen stands still: it must
// come back with the new frame when the screen changes, not only at its deadline.
TEST_F(DesktopCapture, AWaitForANewFrameEndsWhenTheScreenChanges)
{
    const auto black = picture([](int, int) { return 0x000000u; });
    painter_->show(black);
    ScreenCapture capture = start(false);
    ASSERT_TRUE(eventually([&] { return shows(capture.latest_frame(), black); }));
    // A weak pointer identifies the frame without holding it, so the test does not keep one of the
    // capture's buffers in use while it waits.
    const std::weak_ptr<const CapturedFrame> seen = capture.latest_frame();

    // Still: the wait lasts until its deadline and the frame stays the same.
    capture.wait_for_new_frame(seen, MediaClock::now() + MediaClock::ticks_per_second / 5);
    EXPECT_TRUE(same_owner(capture.latest_frame(), seen));

    const auto white = picture([](int, int) { return 0xffffffu; });
    // Paints from a second thread because this one is blocked in the wait. The thread is joined at
    // the end of the scope, before `white`, which it reads, is destroyed.
    std::jthread painter([&] {
        std::this_thread::sleep_for(200ms);
        painter_->show(white);
    });
    // The deadline is 30 s away while the paint comes after 200 ms, so returning before the
    // deadline means that the new frame ended the wait.
    const int64_t deadline = MediaClock::now() + 30 * MediaClock::ticks_per_second;
    capture.wait_for_new_frame(seen, deadline);
    EXPECT_LT(MediaClock::now(), deadline);
    EXPECT_FALSE(same_owner(capture.latest_frame(), seen));
}

TEST_F(DesktopCapture, CursorShowsOnlyWhenAsked)
{
    const auto white = picture([](int, int) { return 0xffffffu; });
    painter_->show(white);
    const int pointer_x = monitor_.width / 2;
    const int pointer_y = monitor_.height / 2;
    painter_->move_pointer(monitor_.x + pointer_x, monitor_.y + pointer_y);

    // The pointer is already in the middle of the monitor here, so an all-white frame proves that
    // it was left out and not merely out of sight.
    ScreenCapture without = start(false);
    EXPECT_TRUE(eventually([&] { return shows(without.latest_frame(), white); }));

    ScreenCapture with = start(true);
    // The root window's cursor is drawn around the hot spot: some pixel near it is not white.
    const auto cursor_visible = [&] {
        // Keeps the frame alive during the scan, as the capture may put a newer one in its slot
        // meanwhile.
        const CapturedFramePtr frame = with.latest_frame();
        if (!frame) {
            return false;
        }
        // Searches 16 pixels to each side of the hot spot, cut off at the frame's edges: on
        // 1920x1080 that is x from 944 to 975 and y from 524 to 555.
        for (int y = std::max(0, pointer_y - 16); y < std::min(frame->height, pointer_y + 16); ++y) {
            for (int x = std::max(0, pointer_x - 16); x < std::min(frame->width, pointer_x + 16); ++x) {
                const uint8_t* p = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride_bytes + 4 * x;
                if (p[0] != 0xff || p[1] != 0xff || p[2] != 0xff) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually(cursor_visible));
    // Moving the pointer alone makes a new frame.
    const uint64_t grabs = with.grab_count();
    // The count is read before the move, so a grab caused by the move cannot be missed. The window
    // stays white, which leaves the pointer as the only change.
    painter_->move_pointer(monitor_.x + pointer_x + 40, monitor_.y + pointer_y);
    EXPECT_TRUE(eventually([&] { return with.grab_count() > grabs; }));
}

TEST_F(DesktopCapture, FramesConvertAtTheCaptureSize)
{
    ScreenCapture capture = start(false);
    const auto red = picture([](int, int) { return 0xff0000u; });
    painter_->show(red);
    ASSERT_TRUE(eventually([&] { return shows(capture.latest_frame(), red); }));
    auto converter = FrameConverter::create(capture.width(), capture.height(), 1280, 720, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter) << converter.error().to_string();
    AVFrame* out = av_frame_alloc();
    // av_frame_get_buffer sizes the planes from width, height and format, so all three must be set
    // before it is called.
    out->width = 1280;
    out->height = 720;
    out->format = AV_PIX_FMT_NV12;
    ASSERT_EQ(av_frame_get_buffer(out, 0), 0);
    ASSERT_TRUE(converter->convert(*capture.latest_frame(), *out));
    // Reads the luma plane at the centre, row 360 and column 640, stepping rows by linesize
    // because they may be padded. The value agrees with limited-range BT.709 luma for pure red: 16
    // + 219 * 0.2126 = 62.6. One step of rounding either way is allowed.
    EXPECT_NEAR(out->data[0][360 * out->linesize[0] + 640], 63, 1);
    av_frame_free(&out);
}

TEST(CaptureErrors, BadMonitorsAreRefusedWithClearTexts)
{
    MonitorInfo tiny;
    tiny.name = "tiny";
    tiny.width = 1;
    tiny.height = 5;
    auto capture = ScreenCapture::create(tiny, true, 60);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().to_string(), "the monitor tiny is too small to capture: 1x5");

    MonitorInfo gone;
    gone.name = "DP-9";
    gone.display = ":987";
    gone.width = 1920;
    gone.height = 1080;
    capture = ScreenCapture::create(gone, true, 60);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().to_string(), "cannot connect to the X display \":987\"");

    // The display is still the unreachable one, yet the error names the rate: the frame rate is
    // checked before any connection is tried.
    capture = ScreenCapture::create(gone, true, 0);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().to_string(), "invalid frame rate 0");
}

// Private servers for what the shared test desktop must not suffer: losing MIT-SHM,
// being resized, losing a monitor, dying.
class PrivateServer : public ::testing::Test {
protected:
    // Gives nullopt when the program is not installed, so a test can skip on an empty result
    // instead of failing on machines without that server.
    std::optional<XServer> start_server(const std::vector<std::string>& command)
    {
        if (!test::have_program(command.front())) {
            return std::nullopt;
        }
        return XServer::start(command);
    }
};

TEST_F(PrivateServer, WithoutMitShmGrabsStillWork)
{
    auto server = start_server({"Xvfb", "-screen", "0", "640x480x24", "-extension", "MIT-SHM", "-nolisten", "tcp"});
    if (!server) {
        GTEST_SKIP() << "Xvfb cannot be started";
    }
    auto monitors = enumerate_monitors(server->display());
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    auto capture = ScreenCapture::create(monitors->front(), false, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    auto painter = Painter::connect(server->display(), 0, 0, 640, 480);
    ASSERT_TRUE(painter);
    // Neighbouring pixels differ, by 7 along a row and by 131 down a column, so a wrong row length
    // or offset on this grab path shows up as a mismatch.
    const auto expected = make_picture(640, 480, [](int x, int y) { return static_cast<uint32_t>(x * 7 + y * 131); });
    painter->show(expected);
    EXPECT_TRUE(eventually([&] { return shows(capture->latest_frame(), expected); }));
}

TEST_F(PrivateServer, KilledServerClosesTheCapture)
{
    auto server = start_server({"Xvfb", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
    if (!server) {
        GTEST_SKIP() << "Xvfb cannot be started";
    }
    auto monitors = enumerate_monitors(server->display());
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    auto capture = ScreenCapture::create(monitors->front(), true, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    // A frame must be there before the server is killed; otherwise the final check that the last
    // frame survives would have nothing to find.
    ASSERT_TRUE(eventually([&] { return capture->latest_frame() != nullptr; }));
    EXPECT_FALSE(capture->closed());
    server->kill_now();
    EXPECT_TRUE(eventually([&] { return capture->closed(); }));
    // The two flags tell different endings apart: a lost server sets closed and must not look like
    // a new screen size.
    EXPECT_FALSE(capture->size_changed());
    // The last frame stays available.
    EXPECT_NE(capture->latest_frame(), nullptr);
}

// Starts a 1280x720 Xvnc for each test, whose screen size and monitor list xrandr can change while
// a capture runs. Tests are skipped when either program is missing or the server does not start.
class ResizableServer : public PrivateServer {
protected:
    void SetUp() override
    {
        std::vector<std::string> command{"Xvnc", "-geometry", "1280x720", "-depth", "24", "-SecurityTypes", "None"};
        std::ranges::copy(test::xvnc_local_only(vnc_folder_.path()), std::back_inserter(command));
        auto server = start_server(command);
        if (server) {
            server_.emplace(std::move(*server));
        }
        if (!server_ || !test::have_program("xrandr")) {
            GTEST_SKIP() << "Xvnc or xrandr cannot be started";
        }
    }

    // Puts the program and this server's display in front of the arguments and returns the exit
    // status, 0 on success. {"-s", "1024x768"} thus runs as xrandr -display, the server's display,
    // -s 1024x768.
    int xrandr(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"xrandr", "-display", server_->display()});
        return test::run(arguments).status;
    }

    // The folder is declared before the server that is started with it, so it is destroyed after
    // the server.
    test::TempDir vnc_folder_{"vastrel-xvnc"};
    std::optional<XServer> server_;
};

TEST_F(ResizableServer, NewScreenSizeSetsSizeChanged)
{
    auto monitors = enumerate_monitors(server_->display());
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    const MonitorInfo monitor = monitors->front();
    EXPECT_EQ(monitor.width, 1280);
    auto capture = ScreenCapture::create(monitor, true, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(eventually([&] { return capture->latest_frame() != nullptr; }));
    // Here the monitor itself shrinks with the screen, from 1280 to 1024 pixels wide, which counts
    // as a new size and not as a closed monitor.
    ASSERT_EQ(xrandr({"-s", "1024x768"}), 0);
    EXPECT_TRUE(eventually([&] { return capture->size_changed(); }));
    EXPECT_FALSE(capture->closed());
    // Every frame kept the creation size.
    EXPECT_EQ(capture->latest_frame()->width, 1280);
}

TEST_F(ResizableServer, OddSizedMonitorCapturesAndConverts)
{
    // The geometry reads width/millimetres x height/millimetres + x + y, and "none" ties the
    // monitor to no output. Both sides are odd, while the chroma of NV12 is stored for blocks of
    // 2x2 pixels.
    ASSERT_EQ(xrandr({"--setmonitor", "left", "639/100x361/100+0+0", "none"}), 0);
    auto monitor = find_monitor(server_->display(), "left");
    ASSERT_TRUE(monitor);
    auto capture = ScreenCapture::create(*monitor, false, 30);
    ASSERT_TRUE(capture) << capture.error().to_string();
    auto painter = Painter::connect(server_->display(), 0, 0, 1280, 720);
    ASSERT_TRUE(painter);
    const auto blue = make_picture(1280, 720, [](int, int) { return 0x0000ffu; });
    painter->show(blue);
    ASSERT_TRUE(eventually([&] { return shows(capture->latest_frame(), make_picture(639, 361, [](int, int) { return 0x0000ffu; })); }));

    // The target is one pixel wider and one lower than the source, 639x361 to 640x360, so the
    // converter has to scale slightly to reach an even size.
    auto converter = FrameConverter::create(639, 361, 640, 360, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter) << converter.error().to_string();
    AVFrame* out = av_frame_alloc();
    out->width = 640;
    out->height = 360;
    out->format = AV_PIX_FMT_NV12;
    ASSERT_EQ(av_frame_get_buffer(out, 0), 0);
    ASSERT_TRUE(converter->convert(*capture->latest_frame(), *out));
    // The centre pixel again, now for pure blue: limited-range BT.709 luma gives 16 + 219 * 0.0722
    // = 31.8.
    EXPECT_NEAR(out->data[0][180 * out->linesize[0] + 320], 32, 1);
    av_frame_free(&out);
}

TEST_F(ResizableServer, MonitorAwayFromTheOriginCapturesItsOwnPartOfTheScreen)
{
    ASSERT_EQ(xrandr({"--setmonitor", "lower-right", "640/100x360/100+640+360", "none"}), 0);
    auto monitor = find_monitor(server_->display(), "lower-right");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(std::tuple(monitor->x, monitor->y, monitor->width, monitor->height), std::tuple(640, 360, 640, 360));
    auto capture = ScreenCapture::create(*monitor, false, 30);
    ASSERT_TRUE(capture) << capture.error().to_string();
    auto painter = Painter::connect(server_->display(), 0, 0, 1280, 720);
    ASSERT_TRUE(painter);
    // The colour changes with every step in x and in y, so any shift shows.
    const auto colour = [](int x, int y) { return static_cast<uint32_t>(x * 7 + y * 4099); };
    painter->show(make_picture(1280, 720, colour));
    // The monitor's pixel (0, 0) is the screen's (640, 360), so it must show 640 * 7 + 360 * 4099
    // = 1,480,120, or 0x1695b8. The largest value on the screen, 2,956,134, still fits in 24 bits,
    // so no colour is cut off.
    const auto expected = make_picture(640, 360, [&](int x, int y) { return colour(x + 640, y + 360); });
    EXPECT_TRUE(eventually([&] { return shows(capture->latest_frame(), expected); }))
        << first_difference(capture->latest_frame(), expected);
}

// A monitor away from the pointer: the first pointer query has no earlier position to
// compare with (a sanitizer build caught arithmetic on the "no position" marker here).
TEST_F(ResizableServer, MonitorAwayFromThePointerIsCapturedWithTheCursorOn)
{
    ASSERT_EQ(xrandr({"--setmonitor", "lower-right", "640/100x360/100+640+360", "none"}), 0);
    auto monitor = find_monitor(server_->display(), "lower-right");
    ASSERT_TRUE(monitor);
    auto painter = Painter::connect(server_->display(), 0, 0, 1280, 720);
    ASSERT_TRUE(painter);
    // The monitor begins at (640, 360), so the pointer at (0, 0) lies outside it. This must happen
    // before the capture is created, for its first look at the pointer to find it elsewhere.
    painter->move_pointer(0, 0);
    const auto white = [](int, int) { return 0xffffffu; };
    painter->show(make_picture(1280, 720, white));
    auto capture = ScreenCapture::create(*monitor, true, 30);
    ASSERT_TRUE(capture) << capture.error().to_string();
    // The comparison covers the whole frame although the cursor is on: a pointer outside the
    // monitor must leave no mark in the picture.
    EXPECT_TRUE(eventually([&] { return shows(capture->latest_frame(), make_picture(640, 360, white)); }));
    EXPECT_FALSE(capture->closed());
}

TEST_F(ResizableServer, MonitorLeavingTheListSetsClosed)
{
    auto monitor = find_monitor(server_->display(), "VNC-0");
    ASSERT_TRUE(monitor);
    auto capture = ScreenCapture::create(*monitor, true, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(eventually([&] { return capture->latest_frame() != nullptr; }));
    // Turning the output off takes its monitor from the list while the server keeps running, so
    // closed has to come from the missing monitor and not from a lost connection.
    ASSERT_EQ(xrandr({"--output", "VNC-0", "--off"}), 0);
    EXPECT_TRUE(eventually([&] { return capture->closed(); }));
    EXPECT_FALSE(capture->size_changed());
}

// Removing a RandR monitor sends no event; the capture notices it all the same.
TEST_F(ResizableServer, DeletedMonitorSetsClosed)
{
    ASSERT_EQ(xrandr({"--setmonitor", "extra", "640/100x360/100+0+0", "none"}), 0);
    auto monitor = find_monitor(server_->display(), "extra");
    ASSERT_TRUE(monitor);
    auto capture = ScreenCapture::create(*monitor, false, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(eventually([&] { return capture->latest_frame() != nullptr; }));
    ASSERT_EQ(xrandr({"--delmonitor", "extra"}), 0);
    // The server and its screen stay as they were; the only thing that changes is that "extra" is
    // no longer among the monitors.
    EXPECT_TRUE(eventually([&] { return capture->closed(); }));
    EXPECT_FALSE(capture->size_changed());
}

// Grabs of a rectangle reaching past the screen fail as a whole: such a monitor is refused
// with a clear text rather than recorded as nothing, and one moved there counts as gone.
TEST_F(ResizableServer, MonitorReachingPastTheScreenIsRefusedOrClosed)
{
    // This monitor would end at x = 1000 + 800 = 1800 and y = 500 + 600 = 1100, past both edges of
    // the 1280x720 screen.
    ASSERT_EQ(xrandr({"--setmonitor", "off", "800/200x600/200+1000+500", "none"}), 0);
    auto off = find_monitor(server_->display(), "off");
    ASSERT_TRUE(off);
    auto refused = ScreenCapture::create(*off, true, 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the monitor off reaches past the screen (800x600 at 1000,500 on a "
                                           "1280x720 screen)");

    // A screen shrunk under a monitor of its own size leaves it reaching past the edge.
    ASSERT_EQ(xrandr({"--setmonitor", "part", "640/100x360/100+600+300", "none"}), 0);
    auto part = find_monitor(server_->display(), "part");
    ASSERT_TRUE(part);
    auto capture = ScreenCapture::create(*part, false, 60);
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(eventually([&] { return capture->latest_frame() != nullptr; }));
    ASSERT_EQ(xrandr({"-s", "1024x768"}), 0);
    EXPECT_TRUE(eventually([&] { return capture->closed(); }));
    // The monitor keeps its 640x360 size, and only the screen around it has shrunk, so this must
    // be reported as closed and not as a size change.
    EXPECT_FALSE(capture->size_changed());
}

}  // namespace
}  // namespace vastrel::video
