// Losing the X server in the middle of a recording: the clip mode reports the capture
// loss and still saves what the backlog holds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "desktop_scene.h"
#include "media_probe.h"

namespace vastrel::test {
namespace {

// A private X server of its own, so that killing it leaves the test desktop alone.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        for (int number = 140; number < 200; ++number) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
                continue;
            }
            name_ = ":" + std::to_string(number);
            server_ = std::make_unique<Child>(std::vector<std::string>{
                "Xvfb", name_, "-screen", "0", "640x480x24", "-nolisten", "tcp", "+extension", "RANDR",
                "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "MIT-SHM"});
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (run({"xdpyinfo", "-display", name_}).status == 0) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            throw std::runtime_error("Xvfb did not start on " + name_);
        }
        throw std::runtime_error("no free display number");
    }

    const std::string& name() const { return name_; }
    void kill() { server_.reset(); }

private:
    std::string name_;
    std::unique_ptr<Child> server_;
};

TEST(CaptureLoss, TheClipModeReportsTheLossAndStillSaves)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    PrivateDisplay display;
    ClipSetup setup("[audio]\nsystem = false\nmic = false\n");
    Child vastrel({VASTREL_BINARY, "--clip", "6", setup.config().string()}, {{"DISPLAY", display.name()}});
    // Kill the server once the recording has encoded its first frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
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
