// The self-test and record modes with a CPU encoder: their report lines and files that
// decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/lacking.h"
#include "support/media_probe.h"
#include "support/process.h"
#include "support/solid_window.h"

namespace vastrel::test {
namespace {

class EncoderModesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        dir_ = make_temp_dir("vastrel-modes");
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
};

TEST_F(EncoderModesTest, SelftestEncodesTwoHundredFortyFramesOfTheGradient)
{
    const auto output = dir_ / "selftest.mp4";
    const auto finished = run({VASTREL_BINARY, "--selftest", "libx264", output.string()});
    ASSERT_EQ(finished.status, 0) << finished.err;

    const auto lines = lines_of(finished.out);
    ASSERT_GE(lines.size(), 2u) << finished.out;
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(monitor 0: screen 1920x1080 on CPU)"))) << lines.front();
    std::smatch report;
    ASSERT_TRUE(std::regex_match(lines.back(), report,
                                 std::regex(R"(libx264: (\d+) packets, (\d+) keyframes, (\d+) bytes -> (.+))")))
        << lines.back();
    EXPECT_EQ(report[1].str(), "240");
    EXPECT_GE(std::stoi(report[2].str()), 2);  // a keyframe at least every two seconds
    EXPECT_EQ(report[4].str(), output.string());
    EXPECT_GT(std::filesystem::file_size(output), std::stoull(report[3].str()));

    const auto frames = video_frames(output);
    ASSERT_EQ(frames.size(), 240u);
    EXPECT_NEAR(frames.back().seconds - frames.front().seconds, 239.0 / 60, 1e-3);
    // Green fades to red: luma of pure green is far above pure red.
    EXPECT_GT(frames.front().luma, frames.back().luma + 40);
    const ClipInfo clip = probe_clip(output);
    ASSERT_EQ(clip.streams.size(), 1u);
    EXPECT_EQ(clip.streams[0].width, 1920);
    EXPECT_EQ(clip.streams[0].height, 1080);
}

TEST_F(EncoderModesTest, SelftestWithoutAnEncoderUsesTheOneRecordingPicks)
{
    // The test desktop has no GPU: recording encodes with libx264, and so does the test.
    const auto output = dir_ / "selftest.mp4";
    // Run in the test's folder, where the default FILE lands.
    const auto finished = run({"sh", "-c", "cd \"$1\" && exec \"$0\" --selftest", VASTREL_BINARY, dir_.string()});
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto lines = lines_of(finished.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("libx264: 240 packets, ")) << lines.back();
    EXPECT_TRUE(std::filesystem::exists(output));

    const std::string help = run({VASTREL_BINARY, "--help"}).out;
    EXPECT_NE(help.find("(ENCODER: the one recording picks, libx264 without a GPU)"), std::string::npos) << help;
    EXPECT_EQ(help.find("h264_amf"), std::string::npos) << help;
}

// The first adapter an NVIDIA card whose every encoder fails (here one that is not
// there, seen through a /sys/class of the test's own in a mount namespace): the test
// moves on to the next adapter, the CPU, as a recording does.
TEST_F(EncoderModesTest, SelftestOnAnAdapterWhoseEveryEncoderFailsMovesOnAsTheRecordingDoes)
{
    // As root a mount namespace needs no user namespace, which a chroot cannot make.
    const std::vector<std::string> unshare = geteuid() == 0
                                                 ? std::vector<std::string>{"unshare", "--mount"}
                                                 : std::vector<std::string>{"unshare", "--map-root-user", "--mount"};
    auto with_unshare = [&](std::vector<std::string> command) {
        command.insert(command.begin(), unshare.begin(), unshare.end());
        return command;
    };
    if (run(with_unshare({"true"})).status != 0) {
        GTEST_SKIP() << lacking("a mount namespace of its own (unshare --mount, or --map-root-user for others than root)");
    }
    const auto sys_class = dir_ / "class";
    const auto device = sys_class / "drm" / "renderD128" / "device";
    std::filesystem::create_directories(device);
    std::ofstream(device / "vendor") << "0x10de\n";
    std::ofstream(device / "device") << "0x2684\n";
    std::filesystem::create_directory_symlink("../../../bus/pci/drivers/nvidia", device / "driver");

    const auto finished = run(with_unshare({"sh", "-c",
                                            "mount --bind \"$1\" /sys/class && cd \"$2\" && exec \"$0\" --selftest",
                                            VASTREL_BINARY, sys_class.string(), dir_.string()}));
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto lines = lines_of(finished.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "monitor 0: screen 1920x1080 on nvidia (10de:2684)");
    EXPECT_TRUE(lines.back().starts_with("libx264: 240 packets, ")) << lines.back();
    EXPECT_NE(finished.err.find("no hardware encoder works, encoding on the CPU with libx264"), std::string::npos)
        << finished.err;
    const ClipInfo clip = probe_clip(dir_ / "selftest.mp4");
    ASSERT_EQ(clip.streams.size(), 1u);
    EXPECT_EQ(clip.streams[0].codec, "h264");
}

TEST_F(EncoderModesTest, SelftestWithAnEncoderTheBuildLacksFails)
{
    const auto finished = run({VASTREL_BINARY, "--selftest", "h264_amf", (dir_ / "x.mp4").string()});
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("encoder h264_amf is not in this FFmpeg build"), std::string::npos) << finished.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.mp4"));
}


TEST_F(EncoderModesTest, RecordAndRecordHdrWriteTheMonitorFromTimeZero)
{
    // A white screen: the tone-mapping path compresses white (linear 1.0, above the knee)
    // to a visibly darker grey, the plain path keeps it at full white.
    SolidWindow screen;
    screen.paint(true);
    std::map<std::string, double> white_luma;
    for (const std::string mode : {"--record", "--record-hdr"}) {
        const auto output = dir_ / (mode.substr(2) + ".mp4");
        const auto finished = run({VASTREL_BINARY, mode, "libx264", "3", output.string()});
        ASSERT_EQ(finished.status, 0) << mode << ": " << finished.err;

        const auto lines = lines_of(finished.out);
        ASSERT_EQ(lines.size(), 3u) << finished.out;
        EXPECT_EQ(lines[0], "adapter 0: CPU");
        EXPECT_EQ(lines[1], "monitor screen 1920x1080 on CPU");
        std::smatch report;
        ASSERT_TRUE(std::regex_match(
            lines[2], report,
            std::regex(R"(libx264: 1920x1080, (\d+) frames, (\d+) skipped, (\d+) bytes -> (.+))")))
            << lines[2];
        const int frames = std::stoi(report[1].str());
        const int skipped = std::stoi(report[2].str());
        // Three seconds at 60 fps: every slot after the first frame is a frame or skipped.
        EXPECT_GT(frames, 0);
        EXPECT_LE(frames + skipped, 181);
        EXPECT_EQ(report[4].str(), output.string());

        const auto decoded = video_frames(output);
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(frames));
        EXPECT_NEAR(decoded.front().seconds, 0.0, 1e-6);
        EXPECT_TRUE(decoded.front().key);
        white_luma[mode] = decoded.back().luma;
    }
    EXPECT_GT(white_luma["--record"], 230);
    EXPECT_LT(white_luma["--record-hdr"], white_luma["--record"] - 4);
}

TEST_F(EncoderModesTest, RecordWithAnAdapterThatDoesNotExistFailsAfterTheList)
{
    const auto finished = run({VASTREL_BINARY, "--record", "libx264", "1", (dir_ / "x.mp4").string(), "5"});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "adapter 0: CPU\n");
    EXPECT_NE(finished.err.find("no such adapter"), std::string::npos) << finished.err;
}

}  // namespace
}  // namespace vastrel::test
