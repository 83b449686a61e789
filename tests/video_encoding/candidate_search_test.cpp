/*
 * Checks how the encoder search moves on when a candidate opens but cannot record, and how it
 * remembers that. SpoiltLibx264 hooks the opening step and damages libx264 right after it opened,
 * so the search meets a failure behind a successful open. The record of failures lives outside the
 * search, which only gets a pointer to it; opening again with the same record stands for a
 * restart. The tests expect libsvtav1 to follow libx264, so FFmpeg needs both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ff/venc_candidates.h"
#include "ff/venc_search.h"
#include "support/log_capture.h"
#include "test_media.h"

namespace vastrel::ff {
namespace {

using testing::Contains;
using testing::StartsWith;

constexpr VideoParams small_params{1'000'000, 320, 240, 30};
const PacketSink discard = [](AvPacketPtr) {};

// Encodes `count` moving pictures and returns how many packets came out, end of stream included.
size_t packets_from(VideoEncoder& encoder, int count)
{
    size_t packets = 0;
    const PacketSink sink = [&packets](AvPacketPtr) { ++packets; };
    for (int i = 0; i < count; ++i) {
        auto picture = encoder.new_picture();
        EXPECT_TRUE(picture);
        test::paint_moving_picture(**picture, i);
        // prepare takes the picture over, so the timestamp is set on the frame it returns.
        auto frame = encoder.prepare(std::move(*picture));
        EXPECT_TRUE(frame);
        (*frame)->pts = i;
        EXPECT_TRUE(encoder.encode_frame(frame->get(), sink));
    }
    // A null frame ends the stream and drains what the encoder held back; without it the count
    // could fall short.
    EXPECT_TRUE(encoder.encode_frame(nullptr, sink));
    return packets;
}

// Sends one picture and the end of stream: the encoder's next picture is refused, as a
// driver that cannot submit a picture refuses it.
void end_the_stream(VideoEncoder& encoder)
{
    // A failed ASSERT only leaves this function, so the caller carries on. After the null frame
    // FFmpeg answers further pictures with AVERROR_EOF, which is the "End of file" the tests look
    // for in the log.
    auto picture = encoder.new_picture();
    ASSERT_TRUE(picture);
    (*picture)->pts = 0;
    ASSERT_TRUE(encoder.encode_frame(picture->get(), discard));
    ASSERT_TRUE(encoder.encode_frame(nullptr, discard));
}

// A search on the CPU adapter whose libx264 is spoilt by `spoil` after it opened; every
// open of libx264 is counted.
struct SpoiltLibx264 {
    explicit SpoiltLibx264(std::function<void(VideoEncoder&)> spoil) : spoil_(std::move(spoil)) {}

    // The search points at `failures` and captures `this`, so this object must stay in place and
    // outlive it.
    EncoderSearch search()
    {
        return {.adapter = "CPU",
                .failures = &failures,
                .open = [this](const std::string& name, AVBufferRef* device, const VideoParams& params) {
                    auto opened = open_encoder_by_name(name, device, params);
                    // Only a successful open is counted and spoilt; other encoders pass through
                    // unchanged, which leaves the search a working candidate.
                    if (opened && name == "libx264") {
                        ++libx264_opens;
                        spoil_(*opened);
                    }
                    return opened;
                }};
    }

    Result<VideoEncoder> open(const VideoParams& params = small_params)
    {
        return open_video_encoder(nullptr, cpu_vendor_id, params, Codec::auto_, Encoder::auto_, search());
    }

    // Kept across calls of open(), which is what makes a second call behave like a restart in the
    // same run.
    EncoderFailures failures;
    int libx264_opens = 0;

private:
    std::function<void(VideoEncoder&)> spoil_;
};

TEST(CandidateSearch, AnEncoderFailingOnItsFirstPictureIsPassedOverAndSkippedAtTheRestart)
{
    SpoiltLibx264 cpu(end_the_stream);
    {
        test::LogCapture log(log::ff_venc);
        auto encoder = cpu.open();
        ASSERT_TRUE(encoder) << encoder.error().to_string();
        EXPECT_EQ(encoder->name(), "libsvtav1");
        // Ten pictures in and ten packets out: nothing from the search's own trial pictures may
        // turn up in the recording.
        EXPECT_EQ(packets_from(*encoder, 10), 10u) << "the next candidate records";
        EXPECT_EQ(log.count_starting_with("[info] first pictures of libx264: avcodec_send_frame: End of file ("), 1u);
        EXPECT_THAT(log.lines(), Contains("[warning] no hardware encoder works, encoding on the CPU with libsvtav1"));
    }
    // Reset so that only opens made by the restart are counted.
    cpu.libx264_opens = 0;
    test::LogCapture log(log::ff_venc);
    auto restarted = cpu.open();
    ASSERT_TRUE(restarted) << restarted.error().to_string();
    EXPECT_EQ(restarted->name(), "libsvtav1");
    EXPECT_EQ(cpu.libx264_opens, 0) << "the failed encoder is not tried again";
    EXPECT_EQ(log.count_starting_with("[info] libx264 is skipped, it failed earlier in this run: first pictures of "
                                      "libx264: avcodec_send_frame: End of file ("),
              1u);
}

TEST(CandidateSearch, OtherSettingsOrAnotherAdapterTryAFailedEncoderAgain)
{
    // A failure is remembered for one adapter with one set of settings. The counter is not reset
    // between the two checks, so it goes to 1 and then to 2.
    SpoiltLibx264 cpu(end_the_stream);
    ASSERT_TRUE(cpu.open());
    cpu.libx264_opens = 0;
    ASSERT_TRUE(cpu.open(VideoParams{1'000'000, 640, 480, 30}));
    EXPECT_EQ(cpu.libx264_opens, 1) << "another size";
    auto elsewhere = cpu.search();
    elsewhere.adapter = "another CPU";
    // Back to small_params, which already failed on "CPU", so the adapter's name is the only
    // difference.
    ASSERT_TRUE(open_video_encoder(nullptr, cpu_vendor_id, small_params, Codec::auto_, Encoder::auto_, elsewhere));
    EXPECT_EQ(cpu.libx264_opens, 2) << "another adapter";
}

TEST(CandidateSearch, AnEncoderThatFailedWhileRecordingIsSkippedAtTheRestart)
{
    EncoderFailures failures;
    // There is no open hook here: libx264 passes the search unharmed and fails only later.
    // `failures` is declared first and so outlives the encoder, whose later failure has to reach
    // it.
    const EncoderSearch search{.adapter = "CPU", .failures = &failures};
    {
        auto encoder = open_video_encoder(nullptr, cpu_vendor_id, small_params, Codec::auto_, Encoder::auto_, search);
        ASSERT_TRUE(encoder);
        ASSERT_EQ(encoder->name(), "libx264");
        // Ending the stream makes the next picture fail. That failure happens after the search has
        // returned, and the log below tells it apart by "recording with" in place of "first
        // pictures of".
        end_the_stream(*encoder);
        auto picture = encoder->new_picture();
        ASSERT_TRUE(picture);
        (*picture)->pts = 1;
        ASSERT_FALSE(encoder->encode_frame(picture->get(), discard));
    }
    test::LogCapture log(log::ff_venc);
    auto restarted = open_video_encoder(nullptr, cpu_vendor_id, small_params, Codec::auto_, Encoder::auto_, search);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->name(), "libsvtav1");
    EXPECT_EQ(log.count_starting_with("[info] libx264 is skipped, it failed earlier in this run: recording with "
                                      "libx264: avcodec_send_frame: End of file ("),
              1u);
}

TEST(CandidateSearch, AnEncoderWithoutAnyCodecHeaderIsPassedOver)
{
    // With its global header gone, libx264's keyframes carry no parameter sets either.
    SpoiltLibx264 cpu([](VideoEncoder& encoder) { ASSERT_TRUE(encoder.set_header({})); });
    test::LogCapture log(log::ff_venc);
    auto encoder = cpu.open();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->name(), "libsvtav1");
    // FFmpeg keeps the global header in extradata, so a size above 0 shows that the fallback does
    // have one.
    EXPECT_GT(encoder->context().extradata_size, 0);
    EXPECT_THAT(log.lines(), Contains("[info] libx264 gives no codec header: the first keyframe lacks the sequence "
                                      "and picture parameter sets"));
    // A missing header goes into the same record as a failed picture, so the restart does not open
    // libx264 at all.
    cpu.libx264_opens = 0;
    ASSERT_TRUE(cpu.open());
    EXPECT_EQ(cpu.libx264_opens, 0) << "the refusal is remembered";
}

}  // namespace
}  // namespace vastrel::ff
