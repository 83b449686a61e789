/*
 * Converts solid colours into a larger or differently shaped output, encodes the pictures
 * losslessly, decodes the clip with ffmpeg and compares each luma and chroma sample with a
 * computed value. Going through a file tests what a player would see, bars included. The expected
 * values come from the colour table, the black constant and the rectangle of each case. Every size
 * runs with both NV12 and YUV420P.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include "core/packet.h"
#include "ff/stream_description.h"
#include "support/process.h"
#include "test_media.h"
#include "video/convert.h"

namespace vastrel::video {
namespace {

struct Yuv {
    int y, u, v;
};

// The values follow from the BT.709 weights. Red has luma 16 + 219 * 0.2126 = 62.6, so 63, and its
// v is at the upper limit, 128 + 112 = 240.
struct Colour {
    const char* name;
    uint32_t rgb;
    Yuv yuv;  // BT.709 limited range
};

constexpr Colour colours[] = {
    {"red", 0xff0000, {63, 102, 240}},
    {"green", 0x00ff00, {173, 42, 26}},
    {"white", 0xffffff, {235, 128, 128}},
};
// Limited-range black has luma 16, not 0, and neutral chroma.
constexpr Yuv black{16, 128, 128};

std::vector<uint8_t> solid_bgrx(int width, int height, uint32_t rgb)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = rgb & 0xff;
        pixels[i + 1] = (rgb >> 8) & 0xff;
        pixels[i + 2] = (rgb >> 16) & 0xff;
        pixels[i + 3] = 0;
    }
    return pixels;
}

// The converted pictures through lossless libx264 into an MP4 file, so that what the
// file decodes to is exactly what the converter wrote.
void write_lossless_clip(const std::filesystem::path& path, const std::vector<AVFrame*>& pictures)
{
    // Size and format come from the first picture, so the list must not be empty and all pictures
    // must be alike.
    const AVFrame& first = *pictures.front();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(codec),
                                                                        [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->width = first.width;
    context->height = first.height;
    context->pix_fmt = static_cast<AVPixelFormat>(first.format);
    context->time_base = AVRational{1, 30};
    // Puts the H.264 headers into the extradata, where the MP4 file needs them.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    // A quantizer of 0 is what makes libx264 lossless for 8-bit video. The ultrafast preset costs
    // file size, not accuracy.
    av_opt_set(context->priv_data, "qp", "0", 0);
    ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);

    std::vector<EncodedPacket> packets;
    // Takes every packet that is ready. A negative result means that more input is needed or the
    // stream has ended, and both end the loop.
    const auto receive = [&] {
        while (true) {
            AvPacketPtr packet(av_packet_alloc());
            if (avcodec_receive_packet(context.get(), packet.get()) < 0) {
                return;
            }
            packet->duration = 1;
            packets.push_back(make_encoded_packet(std::move(packet)));
        }
    };
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i]->pts = static_cast<int64_t>(i);
        ASSERT_EQ(avcodec_send_frame(context.get(), pictures[i]), 0);
        receive();
    }
    // Flushes the frames the encoder still holds; the second call to receive collects them.
    ASSERT_EQ(avcodec_send_frame(context.get(), nullptr), 0);
    receive();
    auto stream = ff::describe_stream(*context);
    ASSERT_TRUE(stream) << stream.error().to_string();
    test::write_mp4(path, *stream, packets);
}

// The capture size, the output size and where the picture should land in the output. Right and
// bottom are exclusive.
struct LetterboxCase {
    int capture_width, capture_height;
    int output_width, output_height;
    Rect rect;
};

class Letterbox : public testing::TestWithParam<std::tuple<LetterboxCase, AVPixelFormat>> {};

// Pure colours scaled into a wider or taller output: every bar pixel decodes to exact
// black, every picture pixel to the colour, and a chroma sample shared by the picture and
// a bar (at an odd edge) to the mean of its four pixels.
TEST_P(Letterbox, BarsAreExactlyBlackAndThePictureFillsExactlyItsRectangle)
{
    const auto& [c, format] = GetParam();
    auto converter = FrameConverter::create(c.capture_width, c.capture_height, c.output_width, c.output_height, format,
                                            std::nullopt);
    ASSERT_TRUE(converter) << converter.error().to_string();
    ASSERT_EQ(converter->destination_rect(), c.rect);

    std::vector<AVFrame*> pictures;
    for (const Colour& colour : colours) {
        AVFrame* picture = av_frame_alloc();
        picture->width = c.output_width;
        picture->height = c.output_height;
        picture->format = format;
        ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
        // Garbage first: whatever the converter leaves unwritten shows.
        av_frame_make_writable(picture);
        // NV12 has two planes, so the null third pointer ends the loop early. Chroma has half the
        // rows, rounded up.
        for (int plane = 0; plane < 3 && picture->data[plane] != nullptr; ++plane) {
            const int rows = plane == 0 ? c.output_height : (c.output_height + 1) / 2;
            std::fill_n(picture->data[plane], static_cast<size_t>(picture->linesize[plane]) * rows, 0x5a);
        }
        const auto bgrx = solid_bgrx(c.capture_width, c.capture_height, colour.rgb);
        // The frame only points at the pixels, so bgrx has to live until convert returns.
        const CapturedFrame frame{bgrx.data(), c.capture_width, c.capture_height, c.capture_width * 4};
        ASSERT_TRUE(converter->convert(frame, *picture));
        pictures.push_back(picture);
    }
    const auto folder = test::temp_dir("letterbox");
    const auto clip = folder / "clip.mp4";
    write_lossless_clip(clip, pictures);
    for (AVFrame*& picture : pictures) {
        av_frame_free(&picture);
    }
    // A failed ASSERT in write_lossless_clip returns from that function only. The test stops here
    // instead, after the pictures are freed.
    ASSERT_FALSE(HasFatalFailure());

    // Planar output for both formats lets one set of checks read u and v as separate planes.
    const auto decoded = test::run({"ffmpeg", "-v", "error", "-i", clip.string(), "-f", "rawvideo", "-pix_fmt",
                                    "yuv420p", "-"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const int w = c.output_width;
    const int h = c.output_height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // One luma byte a pixel and two chroma planes of a quarter of that: 1920x1080 gives 2073600 +
    // 2 * 518400 = 3110400 bytes.
    const size_t frame_bytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    ASSERT_EQ(decoded.out.size(), frame_bytes * std::size(colours));

    const auto inside = [&](int x, int y) { return x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom; };
    for (size_t f = 0; f < std::size(colours); ++f) {
        const Colour& colour = colours[f];
        const auto* luma = reinterpret_cast<const uint8_t*>(decoded.out.data()) + f * frame_bytes;
        const uint8_t* u = luma + static_cast<size_t>(w) * h;
        const uint8_t* v = u + static_cast<size_t>(cw) * ch;
        int wrong = 0;
        std::string first_wrong;
        // Counts the wrong samples and keeps the first one's text, so a broken picture gives one
        // message rather than millions.
        const auto check = [&](bool ok, const std::string& where) {
            if (!ok && wrong++ == 0) {
                first_wrong = where;
            }
        };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int got = luma[static_cast<size_t>(y) * w + x];
                // Rounding in the conversion may move picture luma by one, but bar luma has to
                // match exactly.
                check(inside(x, y) ? std::abs(got - colour.yuv.y) <= 1 : got == black.y,
                      fmt::format("luma {} at {},{}", got, x, y));
            }
        }
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                int covered = 0;  // pixels of the sample's 2x2 block inside the picture
                for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    // The clamp repeats the last column or row when the output size is odd; with
                    // the even sizes below it changes nothing.
                    covered += inside(std::min(2 * x + dx, w - 1), std::min(2 * y + dy, h - 1)) ? 1 : 0;
                }
                const int got_u = u[static_cast<size_t>(y) * cw + x];
                const int got_v = v[static_cast<size_t>(y) * cw + x];
                // The mean of the 2x2 block, bar pixels counted black.
                const auto mixed = [&](int bar, int picture) { return bar + covered * (picture - bar) / 4.0; };
                const bool ok = std::abs(got_u - mixed(black.u, colour.yuv.u)) <= 1 &&
                                std::abs(got_v - mixed(black.v, colour.yuv.v)) <= 1;
                check(ok, fmt::format("chroma {},{} at sample {},{} ({} of 4 pixels in the picture)", got_u, got_v, x, y,
                                      covered));
            }
        }
        EXPECT_EQ(wrong, 0) << colour.name << ": first " << first_wrong;
    }
    std::filesystem::remove_all(folder);
}

// The rectangles keep the aspect ratio and are centred. 1280x1024 scaled to 1080 rows is 1350
// wide, which leaves (1920 - 1350) / 2 = 285 on each side. 1920x1080 scaled to 1440 columns is 810
// high, which leaves 135 above and below.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Letterbox,
    testing::Combine(testing::Values(
                         // Odd left and right edges.
                         LetterboxCase{1280, 1024, 1920, 1080, {285, 0, 1635, 1080}},
                         // A width that is not a multiple of 8.
                         LetterboxCase{900, 1080, 1920, 1080, {510, 0, 1410, 1080}},
                         // Odd top and bottom edges.
                         LetterboxCase{1920, 1080, 1440, 1080, {0, 135, 1440, 945}}),
                     testing::Values(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P)),
    [](const testing::TestParamInfo<Letterbox::ParamType>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, and each must be
        // unique, so the format is part of it: 1280x1024_in_1920x1080_nv12.
        const LetterboxCase& c = std::get<0>(info.param);
        return fmt::format("{}x{}_in_{}x{}_{}", c.capture_width, c.capture_height, c.output_width, c.output_height,
                           std::get<1>(info.param) == AV_PIX_FMT_NV12 ? "nv12" : "yuv420p");
    });

}  // namespace
}  // namespace vastrel::video
