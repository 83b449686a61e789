#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "support/lacking.h"
#include "video/capture.h"
#include "video/display.h"
#include "x_server.h"

namespace vastrel::video {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Painter;
using testing::XServer;

// Noise pictures, a different one for every paint.
std::vector<std::vector<uint8_t>> noise_pictures(int width, int height, int count)
{
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i) {
        pictures.push_back(testing::make_picture(width, height, [&](int, int) { return random() & 0xffffffu; }));
    }
    return pictures;
}

// A window of changing noise on a 1280x720 screen, captured with the cursor at 30 fps
// while busy loops keep every core loaded: the capture thread is preempted at arbitrary
// points of its loop. Every change on the screen must show up in a new frame soon; a
// capture that falls asleep with a change pending leaves a gap of a second or forever.
TEST(CaptureUnderLoad, EveryPaintIsFollowedByANewFrame)
{
    if (!test::have_program("Xvfb")) {
        GTEST_SKIP() << test::lacking("Xvfb");
    }
    auto server = XServer::start({"Xvfb", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server);
    auto monitors = enumerate_monitors(server->display());
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    auto capture = ScreenCapture::create(monitors->front(), true, 30);
    ASSERT_TRUE(capture) << capture.error().to_string();
    auto painter = Painter::connect(server->display(), 240, 135, 800, 450);
    ASSERT_TRUE(painter);
    painter->move_pointer(640, 360);
    const auto pictures = noise_pictures(800, 450, 8);

    std::atomic<bool> stop{false};
    std::vector<std::jthread> busy;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        busy.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }

    // The longest time from a finished paint to the next new frame.
    auto longest_stall = Clock::duration::zero();
    int paints = 0;
    const auto end = Clock::now() + 8s;
    while (Clock::now() < end) {
        // Counted before the paint: a grab may start while the paint is still going on
        // and end before show returns, and nothing changes after it to report.
        const uint64_t grabs = capture->grab_count();
        painter->show(pictures[paints++ % pictures.size()]);
        const auto painted = Clock::now();
        while (capture->grab_count() == grabs && Clock::now() - painted < 5s) {
            std::this_thread::sleep_for(1ms);
        }
        longest_stall = std::max(longest_stall, Clock::now() - painted);
    }
    stop = true;
    busy.clear();

    EXPECT_FALSE(capture->closed());
    // Load alone delays a grab by tens of milliseconds; a stall this long is the capture
    // sleeping through a pending change.
    EXPECT_LT(longest_stall, 700ms) << "over " << paints << " paints";
}

}  // namespace
}  // namespace vastrel::video
