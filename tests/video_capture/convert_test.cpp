/*
 * Checks the conversion of packed BGRX pictures to limited-range BT.709 NV12 and YUV420P frames,
 * including the centring of a scaled picture between black bars. A test paints a picture from a
 * per-pixel lambda or function, wraps it in a non-owning view, creates a converter, lets it write
 * into a freshly allocated frame and reads pixels back from there. Expected values come from fixed
 * numbers or from a second conversion done with swscale. Comparisons go through one sampling
 * helper that hides the chroma layout, so the same checks serve both output formats. Tolerances of
 * one or two levels absorb rounding differences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "video/convert.h"
#include "video/tone_map.h"
#include "x_server.h"

namespace vastrel::video {
namespace {

using testing::make_picture;

struct FrameDeleter {
    // av_frame_free takes a pointer to the pointer and nulls it. Here that is the by-value
    // parameter, so the unique_ptr's own pointer is not touched. The frame's buffer references are
    // released along with it.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr make_frame(int width, int height, AVPixelFormat format)
{
    // Width, height and format must be set before av_frame_get_buffer, which sizes the planes from
    // them.
    FramePtr frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Alignment 0 lets libavutil choose the row alignment, so a row may be longer than the picture
    // is wide and readers must step by linesize. EXPECT is used because gtest's ASSERT macros need
    // a function returning void. The pixels are not initialised here, so bars must be written by
    // whoever fills the frame.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// The result points into the vector without owning it, so the vector must outlive the view and
// must not be resized meanwhile. Rows are tightly packed at four bytes per pixel.
CapturedFrame view(const std::vector<uint8_t>& bgrx, int width, int height)
{
    return CapturedFrame{.pixels = bgrx.data(), .width = width, .height = height, .stride_bytes = width * 4};
}

struct Yuv {
    int y, u, v;
};

// Returns the luma of one pixel and the chroma of the 2x2 block it lies in, so four neighbouring
// pixels can share u and v. Formats other than NV12 are read as planar 4:2:0. Coordinates are not
// range-checked.
Yuv sample(const AVFrame& frame, int x, int y)
{
    const int luma = frame.data[0][y * frame.linesize[0] + x];
    if (frame.format == AV_PIX_FMT_NV12) {
        // NV12 interleaves U and V in one plane, two bytes per block. Pixel (17, 9) reads row 4,
        // bytes 16 and 17.
        const uint8_t* uv = frame.data[1] + (y / 2) * frame.linesize[1] + (x / 2) * 2;
        return {luma, uv[0], uv[1]};
    }
    return {luma, frame.data[1][(y / 2) * frame.linesize[1] + x / 2], frame.data[2][(y / 2) * frame.linesize[2] + x / 2]};
}

// The largest difference between two pictures of the same size, luma and chroma apart.
struct WorstDifference {
    int luma = 0;
    int chroma = 0;
};

// Visits luma at full resolution, so a chroma sample is compared up to four times, which does not
// change a maximum. The two frames may differ in format, since sample() resolves the layout; both
// must be at least width by height.
WorstDifference worst_difference(const AVFrame& got, const AVFrame& expected, int width, int height)
{
    WorstDifference worst;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv a = sample(got, x, y);
            const Yuv b = sample(expected, x, y);
            worst.luma = std::max(worst.luma, std::abs(a.y - b.y));
            worst.chroma = std::max({worst.chroma, std::abs(a.u - b.u), std::abs(a.v - b.v)});
        }
    }
    return worst;
}

TEST(FittedRect, ScalesToFitAndCentres)
{
    // Expected rectangles are left, top, right, bottom, with right and bottom exclusive. For
    // 2560x1080 into 1920x1080 the width limits the scale: 1080 * 1920 / 2560 = 810 rows, leaving
    // 270, so the picture spans rows 135 to 944. In the last case 50000 * 65536 = 3,276,800,000,
    // which exceeds a signed 32-bit int.
    const struct {
        int sw, sh, tw, th;
        Rect expected;
    } cases[] = {
        {2560, 1080, 1920, 1080, {0, 135, 1920, 945}},
        {1920, 1200, 1920, 1080, {96, 0, 1824, 1080}},
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {2560, 1440, 1920, 1080, {0, 0, 1920, 1080}},
        {1280, 1024, 1920, 1080, {285, 0, 1635, 1080}},
        // 64-bit products: no overflow at large sizes.
        {100000, 50000, 65536, 65536, {0, 16384, 65536, 49152}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitted_rect(c.sw, c.sh, c.tw, c.th), c.expected) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

TEST(FrameConverter, PureColoursLandOnTheirBt709LimitedRangeValues)
{
    // Limited range puts luma in 16..235 and chroma in 16..240 around a neutral 128. Red, for
    // example, gives 16 + 219 * 0.2126 = 62.6, so 63, and its V reaches the upper limit of 240.
    const struct {
        const char* name;
        uint32_t rgb;
        Yuv expected;
    } cases[] = {
        {"black", 0x000000, {16, 128, 128}},  {"white", 0xffffff, {235, 128, 128}},
        {"red", 0xff0000, {63, 102, 240}},    {"green", 0x00ff00, {173, 42, 26}},
        {"blue", 0x0000ff, {32, 240, 118}},   {"grey", 0x808080, {126, 128, 128}},
    };
    for (const AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
        for (const auto& c : cases) {
            const auto picture = make_picture(64, 32, [&](int, int) { return c.rgb; });
            auto converter = FrameConverter::create(64, 32, 64, 32, format, std::nullopt);
            ASSERT_TRUE(converter) << converter.error().to_string();
            FramePtr out = make_frame(64, 32, format);
            ASSERT_TRUE(converter->convert(view(picture, 64, 32), *out));
            // Two opposite corners plus an interior pixel with odd coordinates, which shares its
            // chroma sample with even neighbours.
            for (const auto& [x, y] : {std::pair{0, 0}, {63, 31}, {17, 9}}) {
                const Yuv got = sample(*out, x, y);
                EXPECT_NEAR(got.y, c.expected.y, 1) << c.name;
                EXPECT_NEAR(got.u, c.expected.u, 1) << c.name;
                EXPECT_NEAR(got.v, c.expected.v, 1) << c.name;
            }
        }
    }
}

// The reference: swscale's BT.709 limited-range conversion of the same picture.
FramePtr convert_with_swscale(const std::vector<uint8_t>& bgrx, int width, int height)
{
    FramePtr out = make_frame(width, height, AV_PIX_FMT_NV12);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_NV12,
                                     SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The call replaces swscale's default coefficients, which are not BT.709. The 1 marks
    // full-range input, the following 0 limited-range output, and the last three values are
    // neutral brightness, contrast and saturation, where 1 << 16 is 1.0 in fixed point. It has to
    // come before sws_scale to affect the picture.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* planes[] = {bgrx.data()};
    const int strides[] = {width * 4};
    sws_scale(sws, planes, strides, 0, height, out->data, out->linesize);
    sws_freeContext(sws);
    return out;
}

TEST(FrameConverter, AgreesWithSwscaleOnSmoothPictures)
{
    constexpr int width = 320;
    constexpr int height = 180;
    // The ramps change by at most two levels between neighbouring pixels, so different ways of
    // averaging chroma stay close together. The block covers x 200..239 and y 40..79; its even
    // edges keep a 2x2 chroma block from straddling two colours.
    const auto picture = make_picture(width, height, [](int x, int y) {
        // Smooth ramps in all three channels plus solid 2x2-aligned blocks.
        if (x >= 200 && x < 240 && y >= 40 && y < 80) {
            return 0x20c040u;
        }
        return static_cast<uint32_t>(((x * 255 / width) << 16) | ((y * 255 / height) << 8) | ((x + y) * 255 / (width + height)));
    });
    auto converter = FrameConverter::create(width, height, width, height, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter);
    FramePtr ours = make_frame(width, height, AV_PIX_FMT_NV12);
    ASSERT_TRUE(converter->convert(view(picture, width, height), *ours));
    FramePtr reference = convert_with_swscale(picture, width, height);
    const WorstDifference worst = worst_difference(*ours, *reference, width, height);
    EXPECT_LE(worst.luma, 1);
    EXPECT_LE(worst.chroma, 2);
}

TEST(FrameConverter, ScalesIntoTheFittedRectangleWithBlackBars)
{
    // A white 2560x1080 picture in 1920x1080: bars above and below (rows 0..134 and
    // 945..1079), white in between.
    const auto picture = make_picture(2560, 1080, [](int, int) { return 0xffffffu; });
    for (const AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
        auto converter = FrameConverter::create(2560, 1080, 1920, 1080, format, std::nullopt);
        ASSERT_TRUE(converter);
        EXPECT_EQ(converter->destination_rect(), (Rect{0, 135, 1920, 945}));
        FramePtr out = make_frame(1920, 1080, format);
        ASSERT_TRUE(converter->convert(view(picture, 2560, 1080), *out));
        // Black and white both have neutral chroma, so blocks shared by bar and picture still read
        // 128 and the position of the edge shows in luma alone. Row 944 is the last picture row
        // because the rectangle's bottom, 945, is exclusive.
        const struct {
            int x, y;
            Yuv expected;
        } points[] = {{0, 0, {16, 128, 128}},     {1919, 133, {16, 128, 128}}, {960, 136, {235, 128, 128}},
                      {5, 944, {235, 128, 128}},  {5, 946, {16, 128, 128}},    {1919, 1079, {16, 128, 128}}};
        for (const auto& p : points) {
            const Yuv got = sample(*out, p.x, p.y);
            EXPECT_NEAR(got.y, p.expected.y, 1) << p.x << "," << p.y;
            EXPECT_NEAR(got.u, p.expected.u, 1) << p.x << "," << p.y;
            EXPECT_NEAR(got.v, p.expected.v, 1) << p.x << "," << p.y;
        }
        // The first picture row (135) is odd: its chroma is shared with a bar row, but
        // its luma is white.
        EXPECT_NEAR(sample(*out, 100, 135).y, 235, 1);
        EXPECT_NEAR(sample(*out, 100, 134).y, 16, 1);
    }
}

// A window resized while recording: each new size is fitted anew into the same output,
// with its own bars, and the old bars do not stay behind.
TEST(FrameConverter, APictureOfAnotherSizeIsFittedAnew)
{
    // Created for 1920x1080 but first fed 2560x1080, so each of the three convert calls sees a
    // size different from the one before it.
    auto converter = FrameConverter::create(1920, 1080, 1920, 1080, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter);
    const struct {
        int width, height;
        Rect rect;
        int bar_x, bar_y;  // a point in the bars, or -1 when there are none
    } sizes[] = {
        {2560, 1080, {0, 135, 1920, 945}, 960, 20},
        {540, 1080, {690, 0, 1230, 1080}, 20, 540},
        {1920, 1080, {0, 0, 1920, 1080}, -1, -1},
    };
    // One frame is reused across the sizes, so pixels left from an earlier pass would show. Point
    // (20, 540) is white after the first size and must turn black with the second, whose picture
    // covers columns 690 to 1229.
    FramePtr out = make_frame(1920, 1080, AV_PIX_FMT_NV12);
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        const auto picture = make_picture(size.width, size.height, [](int, int) { return 0xffffffu; });
        ASSERT_TRUE(converter->convert(view(picture, size.width, size.height), *out));
        EXPECT_EQ(converter->destination_rect(), size.rect);
        EXPECT_EQ(converter->capture_width(), size.width);
        EXPECT_NEAR(sample(*out, 960, 540).y, 235, 1);
        if (size.bar_x >= 0) {
            EXPECT_NEAR(sample(*out, size.bar_x, size.bar_y).y, 16, 1);
        } else {
            // Both points lay in the first size's top bar, so they must have been overwritten with
            // white by now.
            EXPECT_NEAR(sample(*out, 20, 20).y, 235, 1);
            EXPECT_NEAR(sample(*out, 960, 20).y, 235, 1);
        }
    }
}

// The reference for a scaled picture: swscale's own scaling of the whole picture into
// the fitted rectangle in full-resolution chroma, placed on black, each chroma sample the
// mean of its 2x2 block (bar pixels counted as neutral).
FramePtr letterbox_with_swscale(const std::vector<uint8_t>& bgrx, int width, int height, int out_width,
                                int out_height)
{
    const Rect rect = fitted_rect(width, height, out_width, out_height);
    const int fitted_width = rect.right - rect.left;
    const int fitted_height = rect.bottom - rect.top;
    // Scaling into 4:4:4 keeps swscale from subsampling chroma itself; the averaging below then
    // works on output-grid blocks, which may begin outside the fitted rectangle.
    FramePtr scaled = make_frame(fitted_width, fitted_height, AV_PIX_FMT_YUV444P);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, fitted_width, fitted_height, AV_PIX_FMT_YUV444P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* planes[] = {bgrx.data()};
    const int strides[] = {width * 4};
    sws_scale(sws, planes, strides, 0, height, scaled->data, scaled->linesize);
    sws_freeContext(sws);

    // Reads the composed picture in output coordinates: inside the rectangle it shifts into the
    // scaled frame, outside it returns limited-range black, 16 for luma and 128 for chroma.
    const auto at = [&](int plane, int x, int y) {
        const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        if (!inside) {
            return plane == 0 ? 16 : 128;
        }
        return static_cast<int>(scaled->data[plane][(y - rect.top) * scaled->linesize[plane] + x - rect.left]);
    };
    FramePtr out = make_frame(out_width, out_height, AV_PIX_FMT_YUV420P);
    for (int y = 0; y < out_height; ++y) {
        for (int x = 0; x < out_width; ++x) {
            out->data[0][y * out->linesize[0] + x] = static_cast<uint8_t>(at(0, x, y));
        }
    }
    // Rounding up gives an odd-sized output its final chroma row or column. The coordinate past
    // the edge is then outside the rectangle and counts as neutral.
    for (int cy = 0; cy < (out_height + 1) / 2; ++cy) {
        for (int cx = 0; cx < (out_width + 1) / 2; ++cx) {
            for (const int plane : {1, 2}) {
                const int sum = at(plane, 2 * cx, 2 * cy) + at(plane, 2 * cx + 1, 2 * cy) +
                                at(plane, 2 * cx, 2 * cy + 1) + at(plane, 2 * cx + 1, 2 * cy + 1);
                // Adding 2 rounds to nearest. A block with three bar pixels and one of chroma 240
                // gives (384 + 240 + 2) / 4 = 156.
                out->data[plane][cy * out->linesize[plane] + cx] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
}

// A picture with detail in both directions: a diagonal colour ramp, crossed by coloured
// lines one and two rows high and text-like blocks, so that a flipped, shifted or
// wrongly subsampled picture differs from the reference.
uint32_t detailed_colour(int x, int y)
{
    // The tests run in order and the first match wins: row 45 satisfies both this one and the next
    // (45 % 7 = 3, 45 % 11 = 1) and comes out red.
    if (y % 7 == 3) {
        return 0xff2020u;
    }
    if (y % 11 < 2) {
        return 0x2020ffu;
    }
    if ((x / 3 + y / 5) % 4 == 0 && y % 13 > 6) {
        return 0x000000u;
    }
    // The divisors fit pictures up to 400x300. At (399, 299) the channels are 254, 254 and 1; much
    // larger coordinates would spill into neighbouring channels or go negative.
    return static_cast<uint32_t>(((x * 255 / 400) << 16) | ((y * 255 / 300) << 8) | (255 - (x + y) * 255 / 700));
}

TEST(FrameConverter, ScalesADetailedPictureIntoItsRectangleAsSwscaleDoes)
{
    // The second case fits to 180 * 300 / 200 = 270 columns, starting at (320 - 270) / 2 = 25.
    // Chroma column 12 therefore mixes bar column 24 with picture column 25. The third shrinks by
    // 0.6 to 240x180 and starts at the even column 40.
    const struct {
        int width, height, out_width, out_height;
        const char* shape;
    } cases[] = {
        {330, 150, 320, 180, "bars above and below, the picture starting on an odd row"},
        {300, 200, 320, 180, "bars left and right, the picture starting on an odd column"},
        {400, 300, 320, 180, "smaller and narrower"},
    };
    for (const auto& c : cases) {
        const auto picture = make_picture(c.width, c.height, detailed_colour);
        // The reference is planar 4:2:0 and is built once per case, then compared with both output
        // formats.
        const FramePtr reference = letterbox_with_swscale(picture, c.width, c.height, c.out_width, c.out_height);
        for (const AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
            SCOPED_TRACE(std::string(c.shape) + (format == AV_PIX_FMT_NV12 ? ", NV12" : ", YUV420P"));
            auto converter = FrameConverter::create(c.width, c.height, c.out_width, c.out_height, format, std::nullopt);
            ASSERT_TRUE(converter) << converter.error().to_string();
            FramePtr out = make_frame(c.out_width, c.out_height, format);
            ASSERT_TRUE(converter->convert(view(picture, c.width, c.height), *out));
            const WorstDifference worst = worst_difference(*out, *reference, c.out_width, c.out_height);
            EXPECT_LE(worst.luma, 1);
            EXPECT_LE(worst.chroma, 1);
        }
    }
}

TEST(FrameConverter, HandlesOddSizes)
{
    // With 37 columns and 21 rows, column 36 and row 20 have no partner, so the corner's chroma
    // block holds a single real pixel.
    const auto picture = make_picture(37, 21, [](int x, int) { return x == 36 ? 0xff0000u : 0xffffffu; });
    auto converter = FrameConverter::create(37, 21, 37, 21, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter);
    FramePtr out = make_frame(37, 21, AV_PIX_FMT_NV12);
    ASSERT_TRUE(converter->convert(view(picture, 37, 21), *out));
    EXPECT_NEAR(sample(*out, 36, 20).y, 63, 1);  // the last column is red
    // The full 240 shows that missing neighbours are not averaged in as neutral; that would give
    // 156 here.
    EXPECT_NEAR(sample(*out, 36, 20).v, 240, 1);
    EXPECT_NEAR(sample(*out, 34, 20).y, 235, 1);
}

TEST(FrameConverter, HdrPathToneMapsBeforeConverting)
{
    // White becomes the curve's 0.92642, a dark grey stays.
    const auto picture = make_picture(16, 16, [](int x, int) { return x < 8 ? 0xffffffu : 0x404040u; });
    // Passing a white level, in nits, selects the tone-mapping path that the other conversions
    // leave off with nullopt.
    auto converter = FrameConverter::create(16, 16, 16, 16, AV_PIX_FMT_NV12, 80.0f);
    ASSERT_TRUE(converter);
    FramePtr out = make_frame(16, 16, AV_PIX_FMT_NV12);
    ASSERT_TRUE(converter->convert(view(picture, 16, 16), *out));
    // The curve's output is linear light, so it is sRGB-encoded before scaling to 8 bits: about
    // 0.967, or 247. The expected luma is 16 + 219 * 247 / 255 = 228, far enough from the 235 of
    // unmapped white for a tolerance of 1 to tell them apart.
    const long white = std::lround(srgb_encode(0.92642411f) * 255.0f);
    EXPECT_NEAR(sample(*out, 0, 0).y, 16 + 219 * white / 255, 1);
    // Equal channels make luma independent of the colour weights: 16 + 219 * 64 / 255 = 70 in
    // integer arithmetic, the same as without tone mapping.
    EXPECT_NEAR(sample(*out, 12, 0).y, 16 + 219 * 0x40 / 255, 1);
}

TEST(FrameConverter, RefusesWhatItCannotConvert)
{
    // An empty white level means no tone mapping, while a present 0.0 is an error. In the last
    // case both sizes are valid, but the fitted height would be 2 * 1920 / 30000 = 0.128 rows.
    // Messages are compared in full, so rewording one means updating this table.
    const struct {
        int cw, ch, ow, oh;
        AVPixelFormat format;
        std::optional<float> white;
        const char* message;
    } cases[] = {
        {1, 1, 1920, 1080, AV_PIX_FMT_NV12, {}, "the captured picture is too small: 1x1 (at least 2x2)"},
        {1920, 1080, 0, 1080, AV_PIX_FMT_NV12, {}, "the output picture is too small: 0x1080 (at least 2x2)"},
        {1920, 1080, 1920, 1080, AV_PIX_FMT_YUV444P, {}, "unsupported output pixel format yuv444p"},
        {1920, 1080, 1920, 1080, AV_PIX_FMT_NV12, 0.0f, "invalid SDR white level 0 nits"},
        {30000, 2, 1920, 1080, AV_PIX_FMT_NV12, {}, "a 30000x2 picture does not fit into 1920x1080"},
    };
    for (const auto& c : cases) {
        auto converter = FrameConverter::create(c.cw, c.ch, c.ow, c.oh, c.format, c.white);
        ASSERT_FALSE(converter);
        EXPECT_EQ(converter.error().to_string(), c.message);
    }

    auto converter = FrameConverter::create(64, 32, 64, 32, AV_PIX_FMT_NV12, std::nullopt);
    ASSERT_TRUE(converter);
    const auto tiny = make_picture(1, 1, [](int, int) { return 0u; });
    FramePtr out = make_frame(64, 32, AV_PIX_FMT_NV12);
    // A picture of another size makes convert() set itself up again, so a bad size is reported
    // with the same text as from create(), behind a prefix saying that the size changed.
    auto wrong_frame = converter->convert(view(tiny, 1, 1), *out);
    ASSERT_FALSE(wrong_frame);
    EXPECT_EQ(wrong_frame.error().to_string(),
              "the picture's size changed: the captured picture is too small: 1x1 (at least 2x2)");
    const auto right = make_picture(64, 32, [](int, int) { return 0u; });
    // The picture now matches and the format is right, so the frame's width is the sole reason for
    // refusal. A destination of the wrong size is an error, unlike a changed picture size, which
    // is fitted anew.
    FramePtr small = make_frame(32, 32, AV_PIX_FMT_NV12);
    auto wrong_destination = converter->convert(view(right, 64, 32), *small);
    ASSERT_FALSE(wrong_destination);
    EXPECT_EQ(wrong_destination.error().to_string(),
              "the destination frame is 32x32 nv12, the converter writes 64x32 nv12");
}

}  // namespace
}  // namespace vastrel::video
