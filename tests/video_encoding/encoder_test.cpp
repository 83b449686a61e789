/*
 * Opens encoders by name or through the adapter search, pushes painted pictures through them and
 * checks packets, errors and log lines. A shared helper does the encoding: it draws a picture,
 * prepares it, stamps it, sends it and finally drains the encoder. The resulting clips are written
 * to MP4 and read back with the probe and decode helpers, so the stream description is tested
 * along with the packets. The last test covers the pool of system memory frames on its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ff/stream_description.h"
#include "ff/venc.h"
#include "ff/venc_candidates.h"
#include "ff/venc_search.h"
#include "support/log_capture.h"
#include "test_media.h"

namespace vastrel::ff {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Encodes count pictures with timestamps 0 to count - 1 and returns the packets in the order they
// left the encoder. It ends by draining, so the encoder takes no more frames and can be used for
// one call only.
std::vector<EncodedPacket> encode_moving_pictures(VideoEncoder& encoder, int count)
{
    std::vector<EncodedPacket> packets;
    const PacketSink sink = [&](AvPacketPtr packet) { packets.push_back(make_encoded_packet(std::move(packet))); };
    for (int i = 0; i < count; ++i) {
        auto picture = encoder.new_picture();
        EXPECT_TRUE(picture) << picture.error().to_string();
        test::paint_moving_picture(**picture, i);
        // The picture is handed over here, so the timestamp goes on the frame that comes back.
        auto frame = encoder.prepare(std::move(*picture));
        EXPECT_TRUE(frame) << frame.error().to_string();
        (*frame)->pts = i;
        auto encoded = encoder.encode_frame(frame->get(), sink);
        EXPECT_TRUE(encoded) << encoded.error().to_string();
    }
    // A null frame makes the encoder give out the packets it still holds; without it the last ones
    // could be missing.
    auto drained = encoder.encode_frame(nullptr, sink);
    EXPECT_TRUE(drained) << drained.error().to_string();
    return packets;
}

TEST(VideoEncoder, Libx264ClipHasSlotTimestampsTwoSecondKeyframesAndBt709Tags)
{
    constexpr int fps = 30;
    // Five seconds, so keyframes are due at frame 60 and frame 120 at the latest.
    constexpr int frame_count = 150;
    auto encoder = open_encoder_by_name("libx264", nullptr, VideoParams{4'000'000, 640, 360, fps});
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    EXPECT_EQ(encoder->picture_format(), AV_PIX_FMT_NV12);

    const auto packets = encode_moving_pictures(*encoder, frame_count);
    ASSERT_EQ(packets.size(), static_cast<size_t>(frame_count));
    int64_t last_key = -1;
    for (int i = 0; i < frame_count; ++i) {
        // Equal index and timestamp also rules out reordered frames, whose packets would leave in
        // decoding order.
        EXPECT_EQ(packets[i]->pts, i) << "packets leave in presentation order";
        EXPECT_GE(packets[i]->duration, 1);
        if (packets[i]->flags & AV_PKT_FLAG_KEY) {
            last_key = i;
        }
        // With a keyframe at 0, packet 59 still passes (59 <= 59), and packet 60 has to be a
        // keyframe itself.
        EXPECT_LE(i - last_key, 2 * fps - 1) << "a keyframe at least every two seconds, packet " << i;
    }
    EXPECT_TRUE(packets[0]->flags & AV_PKT_FLAG_KEY);

    auto stream = ff::describe_stream(encoder->context());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->time_base.num, 1);
    // With a time base of 1/fps a timestamp is simply the frame's number.
    EXPECT_EQ(stream->time_base.den, fps);
    EXPECT_GT(stream->parameters->extradata_size, 0) << "headers go to the extradata";

    const auto clip = test::temp_dir("x264") / "clip.mp4";
    test::write_mp4(clip, *stream, packets);
    EXPECT_EQ(test::probe_stream(clip, "codec_name,width,height,color_range,color_space,color_transfer,"
                                       "color_primaries"),
              "codec_name=h264\nwidth=640\nheight=360\ncolor_range=tv\ncolor_space=bt709\n"
              "color_transfer=bt709\ncolor_primaries=bt709\n");
    const auto decoded = test::decode_frames(clip, fps);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(frame_count));
    for (int i = 0; i < frame_count; ++i) {
        // Timestamps and keyframe flags must survive the way through the file, not just leave the
        // encoder correctly.
        EXPECT_EQ(decoded[i].slot, i);
        EXPECT_EQ(decoded[i].key, (packets[i]->flags & AV_PKT_FLAG_KEY) != 0);
    }
    std::filesystem::remove_all(clip.parent_path());
}

// One CPU encoder, the input format it should choose, and the codec name that probing its clip
// reports, which differs from the encoder's name.
struct CpuEncoderCase {
    const char* name;
    AVPixelFormat picture_format;
    const char* codec_name;
};

class CpuEncoders : public testing::TestWithParam<CpuEncoderCase> {};

TEST_P(CpuEncoders, OpenEncodeAndDrainEveryFrame)
{
    const CpuEncoderCase& c = GetParam();
    auto encoder = open_encoder_by_name(c.name, nullptr, VideoParams{2'000'000, 320, 240, 30});
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    EXPECT_EQ(encoder->picture_format(), c.picture_format);
    EXPECT_EQ(encoder->family(), EncoderFamily::cpu);
    const auto packets = encode_moving_pictures(*encoder, 20);
    // An encoder may hold frames back, so the full count also proves that draining returned them.
    ASSERT_EQ(packets.size(), 20u);
    EXPECT_TRUE(packets.front()->flags & AV_PKT_FLAG_KEY);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i]->pts, static_cast<int64_t>(i));
    }
    auto stream = ff::describe_stream(encoder->context());
    ASSERT_TRUE(stream);
    const auto clip = test::temp_dir(c.name) / "clip.mp4";
    test::write_mp4(clip, *stream, packets);
    EXPECT_EQ(test::probe_stream(clip, "codec_name,width,height"),
              fmt::format("codec_name={}\nwidth=320\nheight=240\n", c.codec_name));
    EXPECT_EQ(test::decode_frames(clip, 30).size(), 20u);
    std::filesystem::remove_all(clip.parent_path());
}

// FFmpeg's libx265 and libsvtav1 wrappers take no NV12 input, hence the planar format for those
// two.
INSTANTIATE_TEST_SUITE_P(Table, CpuEncoders,
                         testing::Values(CpuEncoderCase{"libx264", AV_PIX_FMT_NV12, "h264"},
                                         CpuEncoderCase{"libx265", AV_PIX_FMT_YUV420P, "hevc"},
                                         CpuEncoderCase{"libsvtav1", AV_PIX_FMT_YUV420P, "av1"}));

// What opening an encoder says depends on whether this FFmpeg build has it: each release
// builds more hardware encoders (av1_vaapi and av1_nvenc came with FFmpeg 6 and 7).
std::string open_failure_here(const char* name, const std::string& failure_when_built)
{
    if (avcodec_find_encoder_by_name(name) == nullptr) {
        return fmt::format("encoder {} is not in this FFmpeg build", name);
    }
    return failure_when_built;
}

// Only the start of the message is compared, because what follows "open h264_amf: " is the cause
// and depends on the machine.
struct OpenFailureCase {
    const char* name;
    const char* message_start_when_built;
};

class EncoderOpenFailures : public testing::TestWithParam<OpenFailureCase> {};

// Without a GPU the hardware names fail here, each with its own cause.
TEST_P(EncoderOpenFailures, FailWithTheirCause)
{
    const OpenFailureCase& c = GetParam();
    // There is no device here, so the VAAPI names are refused for lack of one, while the AMF and
    // NVENC names fail in the open itself.
    auto encoder = open_encoder_by_name(c.name, nullptr, VideoParams{20'000'000, 1920, 1080, 60});
    ASSERT_FALSE(encoder);
    EXPECT_THAT(encoder.error().to_string(), StartsWith(open_failure_here(c.name, c.message_start_when_built)));
}

// The text for no_such_encoder is never compared: FFmpeg's lookup finds no such name, so the "not
// in this FFmpeg build" message is expected instead.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderOpenFailures,
    testing::Values(OpenFailureCase{"h264_amf", "open h264_amf: "},
                    OpenFailureCase{"av1_amf", "open av1_amf: "},
                    OpenFailureCase{"av1_vaapi", "encoder av1_vaapi needs a VAAPI device"},
                    OpenFailureCase{"h264_vaapi", "encoder h264_vaapi needs a VAAPI device"},
                    OpenFailureCase{"hevc_vaapi", "encoder hevc_vaapi needs a VAAPI device"},
                    OpenFailureCase{"h264_nvenc", "open h264_nvenc: "},
                    OpenFailureCase{"hevc_nvenc", "open hevc_nvenc: "},
                    OpenFailureCase{"no_such_encoder", "(never built)"}));

// The error lists just the names, in the order they were tried: VAAPI before NVENC, and AV1,
// H.264, HEVC within each. The cause of each failure is looked for in the log. No CPU encoder is
// in the list, so this adapter does not fall back to one.
TEST(VideoEncoder, HardwareAdapterWithoutWorkingEncoderListsEveryName)
{
    test::LogCapture log(log::ff_venc);
    auto encoder = open_video_encoder(nullptr, 0x1002, VideoParams{20'000'000, 1920, 1080, 60}, Codec::auto_,
                                      Encoder::auto_);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().to_string(),
              "no usable encoder, tried av1_vaapi, h264_vaapi, hevc_vaapi, av1_nvenc, h264_nvenc, hevc_nvenc");
    const auto lines = log.lines();
    EXPECT_THAT(lines, testing::Contains(
                           "[info] " + open_failure_here("av1_vaapi", "encoder av1_vaapi needs a VAAPI device")));
    EXPECT_THAT(lines, testing::Contains("[info] encoder h264_vaapi needs a VAAPI device"));
}

TEST(VideoEncoder, CpuAdapterOpensLibx264WithAWarning)
{
    test::LogCapture log(log::ff_venc);
    auto encoder = open_video_encoder(nullptr, cpu_vendor_id, VideoParams{20'000'000, 1920, 1080, 60},
                                      Codec::auto_, Encoder::auto_);
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    EXPECT_EQ(encoder->name(), "libx264");
    // ElementsAre wants exactly this one line, so a logged attempt at a hardware encoder would
    // fail the test.
    EXPECT_THAT(log.lines(), ElementsAre("[warning] no hardware encoder works, encoding on the CPU with libx264"));
}

// Provokes a send error without any faulty device: after a null frame the codec is draining, and
// FFmpeg answers a further frame with end of file.
TEST(VideoEncoder, AFailedSendMarksTheEncoderFailed)
{
    auto encoder = open_encoder_by_name("libx264", nullptr, VideoParams{1'000'000, 320, 240, 30});
    ASSERT_TRUE(encoder);
    const PacketSink discard = [](AvPacketPtr) {};
    auto picture = encoder->new_picture();
    ASSERT_TRUE(picture);
    (*picture)->pts = 0;
    ASSERT_TRUE(encoder->encode_frame(picture->get(), discard));
    ASSERT_TRUE(encoder->encode_frame(nullptr, discard));
    (*picture)->pts = 1;
    auto sent = encoder->encode_frame(picture->get(), discard);
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error().to_string(), StartsWith("avcodec_send_frame: End of file ("));
    EXPECT_TRUE(encoder->failed());
}

// The width of 1366 is no multiple of 64, so the row size has to be padded; the next multiple is
// 1408.
TEST(SystemFramePool, ReusesReturnedBuffersAndNeverSharesLiveOnes)
{
    auto pool = SystemFramePool::create(AV_PIX_FMT_NV12, 1366, 768);
    ASSERT_TRUE(pool);
    auto first = pool->get_frame();
    auto second = pool->get_frame();
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)->data[0], (*second)->data[0]);
    EXPECT_EQ((*first)->width, 1366);
    EXPECT_EQ((*first)->format, AV_PIX_FMT_NV12);
    EXPECT_EQ((*first)->linesize[0] % 64, 0);
    EXPECT_GE((*first)->linesize[0], 1366);
    // The chroma plane starts right after the 768 padded luma rows, so both planes lie in one
    // block.
    EXPECT_EQ((*first)->data[1] - (*first)->data[0], static_cast<ptrdiff_t>((*first)->linesize[0]) * 768);
    // Kept only as an address to compare; the buffer goes back to the pool on the next line. The
    // second frame is still alive, so the third must get this address.
    uint8_t* const returned = (*first)->data[0];
    first->reset();
    auto third = pool->get_frame();
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->data[0], returned);
}

}  // namespace
}  // namespace vastrel::ff
