#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ff/api_versions.h"
#include "ff/h264_bits.h"
#include "ff/h264_repeat.h"
#include "ff/stream_description.h"
#include "ff/venc.h"
#include "test_media.h"

namespace vastrel::ff {
namespace {

constexpr int fps = 30;
constexpr int gop_slots = 2 * fps;
constexpr int width = 320;
constexpr int height = 180;

// The painted picture of each slot; a slot with the same picture as the one before is
// a repeat. A still stretch longer than the largest frame number and than the keyframe
// interval, then the pattern of a 30-fps video on a recording of twice that rate.
std::vector<int> picture_per_slot()
{
    std::vector<int> pictures;
    for (int slot = 0; slot < 10; ++slot) {
        pictures.push_back(slot);
    }
    for (int slot = 10; slot < 160; ++slot) {
        pictures.push_back(9);
    }
    for (int slot = 160; slot < 200; ++slot) {
        pictures.push_back(10 + (slot - 160) / 2);
    }
    return pictures;
}

TEST(PictureRepeats, DecodeToThePictureBeforeAndTheEncoderFollowsThem)
{
    auto encoder = open_encoder_by_name("libx264", nullptr, VideoParams{1'000'000, width, height, fps});
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    std::vector<EncodedPacket> packets;
    const PacketSink sink = [&](AvPacketPtr packet) { packets.push_back(make_encoded_packet(std::move(packet))); };

    const std::vector<int> pictures = picture_per_slot();
    AvFramePtr current;
    int encoded_pictures = 0;
    for (size_t slot = 0; slot < pictures.size(); ++slot) {
        const bool repeat = slot > 0 && pictures[slot] == pictures[slot - 1];
        if (!repeat) {
            auto picture = encoder->new_picture();
            ASSERT_TRUE(picture);
            test::paint_moving_picture(**picture, pictures[slot]);
            current = std::move(*picture);
            ++encoded_pictures;
        }
        current->pts = static_cast<int64_t>(slot);
        auto encoded = repeat ? encoder->encode_repeat(*current, sink) : encoder->encode_frame(current.get(), sink);
        ASSERT_TRUE(encoded) << encoded.error().to_string();
    }
    ASSERT_TRUE(encoder->encode_frame(nullptr, sink));

    ASSERT_EQ(packets.size(), pictures.size());
    int64_t last_key = 0;
    for (size_t slot = 0; slot < packets.size(); ++slot) {
        EXPECT_EQ(packets[slot]->pts, static_cast<int64_t>(slot));
        if (packets[slot]->flags & AV_PKT_FLAG_KEY) {
            last_key = packets[slot]->pts;
        }
        EXPECT_LT(packets[slot]->pts - last_key, gop_slots) << "keyframes by slot, slot " << slot;
    }
    // The encoder saw the changed pictures, a forced keyframe per interval of the still
    // stretch and the end of stream (FFmpeg counts that call too); every other repeat
    // was written without it.
    EXPECT_EQ(frames_sent(encoder->context()), encoded_pictures + 2 + 1);

    const auto clip = test::temp_dir("repeats") / "clip.mp4";
    auto stream = ff::describe_stream(encoder->context());
    ASSERT_TRUE(stream);
    test::write_mp4(clip, *stream, packets);
    const auto decoded = test::decode_luma(clip, width, height);
    EXPECT_EQ(decoded.warnings, "");
    ASSERT_EQ(decoded.frames.size(), pictures.size());
    auto reference = encoder->new_picture();
    ASSERT_TRUE(reference);
    for (size_t slot = 0; slot < pictures.size(); ++slot) {
        test::paint_moving_picture(**reference, pictures[slot]);
        EXPECT_GT(test::luma_psnr(decoded.frames[slot], **reference), 35.0) << "slot " << slot;
        if (slot > 0 && pictures[slot] == pictures[slot - 1] && !(packets[slot]->flags & AV_PKT_FLAG_KEY)) {
            EXPECT_EQ(decoded.frames[slot], decoded.frames[slot - 1]) << "a repeat is an exact copy, slot " << slot;
        }
    }
    std::filesystem::remove_all(clip.parent_path());
}

struct StreamCase {
    const char* x264_params;
    const char* refusal;  // empty: repeats are possible
};

class PictureRepeatStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(PictureRepeatStreams, AreMadeOnlyForStreamsTheyCanFollow)
{
    std::unique_ptr<AVCodecContext, AvCodecContextDeleter> context(
        avcodec_alloc_context3(avcodec_find_encoder_by_name("libx264")));
    context->width = width;
    context->height = height;
    context->time_base = {1, fps};
    context->pix_fmt = AV_PIX_FMT_NV12;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "x264-params", GetParam().x264_params, 0);
    ASSERT_EQ(avcodec_open2(context.get(), nullptr, &options), 0);
    av_dict_free(&options);

    const auto repeater =
        h264::PictureRepeater::for_stream({context->extradata, static_cast<size_t>(context->extradata_size)});
    if (*GetParam().refusal == 0) {
        EXPECT_TRUE(repeater) << repeater.error().to_string();
    } else {
        ASSERT_FALSE(repeater);
        EXPECT_NE(repeater.error().to_string().find(GetParam().refusal), std::string::npos)
            << repeater.error().to_string();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureRepeatStreams,
    testing::Values(StreamCase{"bframes=0", ""}, StreamCase{"bframes=0:cabac=0", "not arithmetic coded"},
                    StreamCase{"bframes=0:ref=2", "more than one reference frame"},
                    StreamCase{"bframes=2", "picture order count type other than 2"},
                    StreamCase{"bframes=0:interlaced=1", "picture order count type other than 2"}));

struct EscapeCase {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> escaped;
};

TEST(H264Escaping, KeepsStartCodesOutOfPayloadsAndRoundTrips)
{
    const std::vector<EscapeCase> cases{
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x01, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {{0x00, 0x00, 0x04, 0x00, 0x01}, {0x00, 0x00, 0x04, 0x00, 0x01}},
        {{0x25, 0x00, 0x00}, {0x25, 0x00, 0x00, 0x03}},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(h264::escape(c.payload), c.escaped);
        EXPECT_EQ(h264::unescape(c.escaped), c.payload);
    }
}

TEST(H264Bits, ExpGolombCodesReadBackAndOverwriteKeepsNeighbours)
{
    h264::BitWriter writer;
    const std::vector<uint32_t> unsigned_values{0, 1, 2, 7, 255, 65'535, 4'294'967'294u};
    const std::vector<int32_t> signed_values{0, 1, -1, 17, -300};
    for (const uint32_t value : unsigned_values) {
        writer.ue(value);
    }
    for (const int32_t value : signed_values) {
        writer.se(value);
    }
    writer.trailing_bits();
    const std::vector<uint8_t> bytes = writer.take();
    h264::BitReader reader(bytes);
    for (const uint32_t value : unsigned_values) {
        EXPECT_EQ(reader.ue().value(), value);
    }
    for (const int32_t value : signed_values) {
        EXPECT_EQ(reader.se().value(), value);
    }

    std::vector<uint8_t> field{0xff, 0x00};
    h264::overwrite_bits(field, 6, 0b0110, 4);
    EXPECT_EQ(field, (std::vector<uint8_t>{0xfd, 0x80}));
    EXPECT_FALSE(h264::BitReader(field).bits(17));
}

}  // namespace
}  // namespace vastrel::ff
