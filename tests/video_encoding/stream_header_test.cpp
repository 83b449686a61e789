#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "ff/h264_stream.h"
#include "ff/hw.h"
#include "ff/stream_header.h"
#include "ff/venc.h"

namespace vastrel::ff {
namespace {

struct EncodedPicture {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;
    std::vector<uint8_t> first_packet;
};

// One black picture through a real encoder, with the codec header given globally or,
// as a driver without packed headers does, only in-band before the keyframe.
EncodedPicture encode_black_picture(const char* name, bool global_header)
{
    EncodedPicture encoded;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    EXPECT_NE(codec, nullptr) << name;
    if (codec == nullptr) {
        return encoded;
    }
    encoded.codec = codec->id;
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = 320;
    context->height = 240;
    context->time_base = AVRational{1, 30};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    if (global_header) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    EXPECT_GE(opened, 0) << name;
    if (opened < 0) {
        return encoded;
    }
    encoded.extradata.assign(context->extradata, context->extradata + context->extradata_size);

    AvFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 320;
    frame->height = 240;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    paint_black(*frame);
    frame->pts = 0;
    EXPECT_GE(avcodec_send_frame(context.get(), frame.get()), 0);
    EXPECT_GE(avcodec_send_frame(context.get(), nullptr), 0);
    AvPacketPtr packet(av_packet_alloc());
    EXPECT_GE(avcodec_receive_packet(context.get(), packet.get()), 0);
    encoded.first_packet.assign(packet->data, packet->data + packet->size);
    return encoded;
}

class HeaderFromKeyframe : public testing::TestWithParam<const char*> {};

TEST_P(HeaderFromKeyframe, IsTheHeaderTheEncoderGivesGlobally)
{
    const auto in_band = encode_black_picture(GetParam(), false);
    ASSERT_TRUE(in_band.extradata.empty()) << "the header is only in the stream";
    const auto global = encode_black_picture(GetParam(), true);
    ASSERT_FALSE(global.extradata.empty());

    auto header = header_from_keyframe(in_band.codec, in_band.first_packet);
    ASSERT_TRUE(header) << header.error().to_string();
    ASSERT_LE(header->size(), global.extradata.size());
    EXPECT_TRUE(std::equal(header->begin(), header->end(), global.extradata.begin()));
    // What follows is libx265's version SEI (type 39), which a header can do without.
    const std::vector<uint8_t> rest(global.extradata.begin() + static_cast<ptrdiff_t>(header->size()),
                                    global.extradata.end());
    for (const auto& unit : h264::split_annex_b(rest)) {
        EXPECT_EQ((unit.bytes[0] >> 1) & 0x3f, 39) << GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderFromKeyframe, testing::Values("libx264", "libx265"));

struct MissingHeaderCase {
    const char* what;
    AVCodecID codec;
    std::vector<uint8_t> keyframe;
    const char* message;
};

class HeaderFromKeyframeFails : public testing::TestWithParam<MissingHeaderCase> {};

TEST_P(HeaderFromKeyframeFails, WhenAParameterSetIsMissing)
{
    const MissingHeaderCase& c = GetParam();
    auto header = header_from_keyframe(c.codec, c.keyframe);
    ASSERT_FALSE(header) << c.what;
    EXPECT_EQ(header.error().to_string(), c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderFromKeyframeFails,
    testing::Values(
        MissingHeaderCase{"H.264 SPS and IDR slice, no PPS", AV_CODEC_ID_H264,
                          {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 0, 1, 0x65, 0x88, 0x84},
                          "the first keyframe lacks the sequence and picture parameter sets"},
        MissingHeaderCase{"HEVC SPS, PPS and IDR slice, no VPS", AV_CODEC_ID_HEVC,
                          {0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xc1, 0, 0, 0, 1, 0x26, 0x01, 0xaf},
                          "the first keyframe lacks the video, sequence and picture parameter sets"},
        MissingHeaderCase{"not a start code", AV_CODEC_ID_H264, {0x67, 0x42, 0x68, 0xce},
                          "the first keyframe lacks the sequence and picture parameter sets"},
        MissingHeaderCase{"AV1", AV_CODEC_ID_AV1, {0x12, 0x00, 0x0a, 0x0b},
                          "no codec header can be taken from a keyframe of av1"}));

}  // namespace
}  // namespace vastrel::ff
