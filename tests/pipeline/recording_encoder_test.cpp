// The recording's own choice of encoder, through RecordingPipeline against the test
// desktop: an encoder that fails once it records is left for the next candidate when
// the recording starts again, and one that gives its codec header only inside the
// stream still makes clips that decode.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clip/save.h"
#include "ff/stream_header.h"
#include "ff/venc.h"
#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/process.h"

namespace vastrel {
namespace {

using namespace std::chrono_literals;

const PacketSink discard = [](AvPacketPtr) {};

class RecordingEncoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_desktop()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        dir_ = test::make_temp_dir("vastrel-recording-encoder");
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A small picture without sound: libsvtav1, the CPU's second candidate, keeps up on
    // a loaded machine too. The failures of a run are kept per frame rate (among other
    // settings), so each test takes its own.
    static Config small_config(uint32_t fps)
    {
        Config config;
        config.video.width = 640;
        config.video.height = 360;
        config.video.fps = fps;
        config.video.bitrate_mbit = 2;
        config.audio.system = false;
        config.audio.mic = false;
        return config;
    }

    // Waits (bounded) until the backlog holds video, which starts with a keyframe.
    static void wait_for_video(const RecordingPipeline& pipeline)
    {
        for (int i = 0; i < 300 && pipeline.backlog()->video().snapshot().empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(pipeline.backlog()->video().snapshot().empty()) << "no video was encoded";
    }

    std::filesystem::path save(const RecordingPipeline& pipeline, const std::string& name) const
    {
        const auto clip = dir_ / name;
        auto saved = save_clip(*pipeline.backlog(), clip);
        EXPECT_TRUE(saved) << saved.error().to_string();
        return clip;
    }

    std::filesystem::path dir_;
};

// Sends one picture and the end of stream: the encoder refuses every picture after it,
// as a driver refuses one it cannot submit.
void end_the_stream(ff::VideoEncoder& encoder)
{
    auto picture = encoder.new_picture();
    ASSERT_TRUE(picture);
    (*picture)->pts = 0;
    ASSERT_TRUE(encoder.encode_frame(picture->get(), discard));
    ASSERT_TRUE(encoder.encode_frame(nullptr, discard));
}

// libx264 passes its trial, but the instance that records fails on its first picture:
// the CPU encoders of a machine without a GPU do not fail once they work, and the
// drivers that do are not here.
TEST_F(RecordingEncoder, OneThatFailsWhileRecordingIsLeftForTheNextCandidateWhenTheRecordingStartsAgain)
{
    int libx264_opens = 0;
    const ff::OpenEncoder failing_libx264 = [&](const std::string& name, AVBufferRef* device,
                                                const ff::VideoParams& params) {
        auto opened = ff::open_encoder_by_name(name, device, params);
        // Each candidate opens twice: its trial, then the instance that records.
        if (opened && name == "libx264" && ++libx264_opens % 2 == 0) {
            end_the_stream(*opened);
        }
        return opened;
    };
    const Config config = small_config(15);
    {
        auto first = RecordingPipeline::start(config, {}, failing_libx264);
        ASSERT_TRUE(first) << first.error().to_string();
        ASSERT_EQ(libx264_opens, 2);
        std::optional<std::string> failure;
        for (int i = 0; i < 200 && !failure; ++i) {
            std::this_thread::sleep_for(50ms);
            failure = first->check();
        }
        ASSERT_TRUE(failure) << "the recording with the failing encoder did not fail";
        EXPECT_NE(failure->find("avcodec_send_frame: End of file"), std::string::npos) << *failure;
    }

    test::LogCapture log(log::pipeline);
    auto restarted = RecordingPipeline::start(config, {}, failing_libx264);
    ASSERT_TRUE(restarted) << restarted.error().to_string();
    EXPECT_EQ(libx264_opens, 2) << "the encoder that failed was tried again";
    EXPECT_EQ(log.count_starting_with("[info] recording screen 1920x1080 at 640x360, 15 fps, 2 Mbit/s, libsvtav1 on CPU"),
              1u)
        << testing::PrintToString(log.lines());
    wait_for_video(*restarted);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(restarted->check(), std::nullopt);

    const test::ClipInfo info = test::probe_clip(save(*restarted, "restarted.mp4"));
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].codec, "av1");
}

// Some VAAPI drivers write the codec header only before each keyframe; libx264 without
// its global header does the same. The stream's description, which a clip's writer is
// given, then holds the header of its keyframes (FFmpeg's MP4 muxer would also take it
// from a clip's first keyframe, but no other writer promises that).
TEST_F(RecordingEncoder, OneThatGivesItsCodecHeaderOnlyInTheStreamMakesClipsThatDecode)
{
    const ff::OpenEncoder header_in_the_stream = [](const std::string& name, AVBufferRef* device,
                                                    const ff::VideoParams& params) {
        return ff::open_encoder_with_options(name, device, params, {{"flags", "-global_header"}});
    };
    auto pipeline = RecordingPipeline::start(small_config(12), {}, header_in_the_stream);
    ASSERT_TRUE(pipeline) << pipeline.error().to_string();
    wait_for_video(*pipeline);
    const EncodedPacket first = pipeline->backlog()->video().snapshot().front();
    const AVPacket keyframe = first.view();
    const auto in_the_stream =
        ff::header_from_keyframe(AV_CODEC_ID_H264, {keyframe.data, static_cast<size_t>(keyframe.size)});
    ASSERT_TRUE(in_the_stream) << in_the_stream.error().to_string();
    const AVCodecParameters& described = *pipeline->backlog()->video().description().parameters;
    EXPECT_EQ(std::vector<uint8_t>(described.extradata, described.extradata + described.extradata_size),
              *in_the_stream);
    // Past the second keyframe (one every 2 s).
    std::this_thread::sleep_for(3s);

    const auto clip = save(*pipeline, "in-band.mp4");
    const test::ClipInfo info = test::probe_clip(clip);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].codec, "h264");
    EXPECT_EQ(info.streams[0].width, 640);
    EXPECT_EQ(info.streams[0].height, 360);
    EXPECT_EQ(test::video_decode_warnings(clip), "");
    const auto frames = test::video_frames(clip);
    ASSERT_GE(frames.size(), 30u);
    EXPECT_TRUE(frames.front().key);
}

}  // namespace
}  // namespace vastrel
