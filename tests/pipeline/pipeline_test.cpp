// RecordingPipeline in this process against the test desktop: what start assembles,
// what check reports, and that stopping it neither waits for nor spoils a save.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "clip/save.h"
#include "pipeline/pipeline.h"
#include "support/media_probe.h"
#include "support/private_display.h"
#include "support/process.h"
#include "video/display.h"

namespace vastrel {
namespace {

using test::have_desktop;

// Starts real recordings from a Config and judges them from outside, through check(),
// capture_lost() and the backlog that the recording fills. Packets arrive from the pipeline's own
// threads, so a test that needs video first polls the backlog with wait_for_video. The fixture
// skips where there is no test desktop and otherwise gives each test a new folder, removed
// afterwards. Tests that are only about the picture turn both audio sources off through
// silent_config.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        dir_ = test::make_temp_dir("vastrel-pipeline");
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; dir_ is then empty and removing it does
        // nothing. The error_code overload keeps a failed removal from throwing out of the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static Config silent_config()
    {
        Config config;
        config.audio.system = false;
        config.audio.mic = false;
        return config;
    }

    // Waits (bounded) until the backlog holds a keyframe to start a clip at.
    static void wait_for_video(const RecordingPipeline& pipeline)
    {
        // At most 300 waits of 50 ms, about 15 s; the loop ends as soon as a snapshot holds a
        // packet.
        for (int i = 0; i < 300 && pipeline.backlog()->video().snapshot().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A failed ASSERT leaves this helper only: the calling test is marked failed but goes on.
        ASSERT_FALSE(pipeline.backlog()->video().snapshot().empty()) << "no video was encoded";
    }

    std::filesystem::path dir_;
};

TEST_F(PipelineTest, AFreshPipelineReportsNothingAndNamesItsMonitor)
{
    const auto monitors = video::enumerate_monitors();
    ASSERT_TRUE(monitors.has_value());
    for (const uint64_t configured : {uint64_t{0}, uint64_t{3}}) {  // 3 is out of range: the primary
        Config config = silent_config();
        config.video.monitor = configured;
        auto pipeline = RecordingPipeline::start(config);
        ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
        EXPECT_EQ(pipeline->check(), std::nullopt);
        EXPECT_EQ(pipeline->monitor_name(), monitors->front().name);
        EXPECT_FALSE(pipeline->monitor_hdr());
        EXPECT_FALSE(pipeline->capture_lost());
    }
}

TEST_F(PipelineTest, TheAudioSettingsDecideTheBacklogsAudioStreams)
{
    struct Case {
        bool system;
        bool mic;
        Tracks tracks;
        std::size_t streams;
    };
    // Only a separate layout with both sources on gives two streams. With one source off, separate
    // still gives one, and with both off there is none.
    const Case cases[] = {
        {true, true, Tracks::mixed, 1},    {true, true, Tracks::separate, 2}, {false, true, Tracks::separate, 1},
        {true, false, Tracks::separate, 1}, {false, false, Tracks::mixed, 0},
    };
    for (const auto& c : cases) {
        Config config;
        config.audio.system = c.system;
        config.audio.mic = c.mic;
        config.audio.tracks = c.tracks;
        auto pipeline = RecordingPipeline::start(config);
        ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
        EXPECT_EQ(pipeline->backlog()->audio_count(), c.streams)
            << "system " << c.system << ", mic " << c.mic << ", " << spelling(c.tracks, tracks_names);
        for (std::size_t i = 0; i < pipeline->backlog()->audio_count(); ++i) {
            EXPECT_EQ(pipeline->backlog()->audio(i).description().time_base.den, 48000);
        }
    }
}

TEST_F(PipelineTest, ASaveOutlivesThePipeline)
{
    auto started = RecordingPipeline::start(Config{});
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    // Held in an optional so that the test can destroy the pipeline at a chosen moment, in the
    // middle of the save.
    std::optional<RecordingPipeline> pipeline(std::move(*started));
    wait_for_video(*pipeline);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // This shared pointer keeps the packets alive once the pipeline is gone.
    const std::shared_ptr<PacketBacklog> backlog = pipeline->backlog();
    const auto clip = dir_ / "clip.mp4";
    // Declared before the thread that fulfils it: locals are destroyed in reverse order, so the
    // jthread joins before the promise its callback refers to goes away.
    std::promise<SaveOutcome> outcome;
    std::jthread save = start_save_thread(clip, backlog, [&outcome](SaveOutcome result) {
        outcome.set_value(std::move(result));
    });
    pipeline.reset();  // stops and joins every recording thread while the save runs
    const SaveOutcome saved = outcome.get_future().get();
    ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    const auto info = test::probe_clip(clip);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_GT(info.duration_seconds, 1.0);
}

TEST_F(PipelineTest, LosingTheXServerIsReportedAsACaptureLoss)
{
    test::PrivateDisplay display;
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    const std::string desktop = std::getenv("DISPLAY");
    ASSERT_EQ(setenv("DISPLAY", display.name().c_str(), 1), 0);
    auto pipeline = RecordingPipeline::start(silent_config());
    // DISPLAY is put back before the start is checked, so that a failed start does not leave later
    // tests on the private server.
    ASSERT_EQ(setenv("DISPLAY", desktop.c_str(), 1), 0);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
    wait_for_video(*pipeline);
    EXPECT_EQ(pipeline->check(), std::nullopt);

    display.kill();
    std::optional<std::string> failure;
    // Polls for up to 200 times 50 ms, about 10 s. If no failure is reported by then, failure
    // stays empty and the comparison below fails instead of the test hanging.
    for (int i = 0; i < 200 && !failure; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        failure = pipeline->check();
    }
    EXPECT_EQ(failure, "video: the monitor is no longer available");
    EXPECT_TRUE(pipeline->capture_lost());
    // The first message stays; the recording still has what it encoded.
    EXPECT_EQ(pipeline->check(), failure);
    EXPECT_FALSE(pipeline->backlog()->video().snapshot().empty());
}

}  // namespace
}  // namespace vastrel
