// Losing the X server in the middle of a recording: the clip mode reports the capture
// loss and still saves what the backlog holds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/desktop_scene.h"
#include "support/media_probe.h"
#include "support/private_display.h"

namespace vastrel::test {
namespace {

TEST(CaptureLoss, TheClipModeReportsTheLossAndStillSaves)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    PrivateDisplay display;
    ClipSetup setup("[audio]\nsystem = false\nmic = false\n");
    Child vastrel({VASTREL_BINARY, "--clip", "6", setup.config().string()}, {{"DISPLAY", display.name()}});
    // Kill the server once the recording has encoded its first frames: two seconds
    // after it started, however long a loaded machine took to start it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vastrel.errors_so_far().find("[INFO] recording ") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    display.kill();
    const auto finished = vastrel.wait();

    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("[ERROR] video: the monitor is no longer available"), std::string::npos)
        << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u) << finished.err;
    const ClipInfo clip = probe_clip(files.front());
    ASSERT_EQ(clip.streams.size(), 1u);
    EXPECT_EQ(clip.streams[0].width, 640);
    EXPECT_GT(clip.duration_seconds, 1.0);
}

}  // namespace
}  // namespace vastrel::test
