/*
 * Converts a captured 32-bit picture into the 4:2:0 planes of a destination frame.
 * FrameConverter::create() checks the sizes, works out the fitted rectangle and prepares what the
 * job needs: a swscale context with a 4:4:4 buffer when the sizes differ, a tone table with a
 * picture buffer when a white level is given. convert() first rebuilds the converter if the
 * frame's size changed, then checks the destination, tone-maps if there is a table, and ends in
 * scale_into() or bgrx_to_yuv420(). The buffers are members reused from frame to frame, so two
 * calls must not overlap on one converter.
 */
#include "video/convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "video/convert_bgrx.h"
#include "video/tone_map.h"

namespace vastrel::video {
namespace {

constexpr int bytes_per_pixel = 4;

const char* format_name(AVPixelFormat format)
{
    // FFmpeg returns null for AV_PIX_FMT_NONE and for values it does not know, and a null C string
    // must not reach the formatter.
    const char* name = av_get_pix_fmt_name(format);
    return name != nullptr ? name : "none";
}

// Each channel through the table row of the pixel's largest channel.
void tone_map_picture(const CapturedFrame& frame, const uint8_t* table, uint8_t* out)
{
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* src = frame.pixels + static_cast<ptrdiff_t>(y) * frame.stride_bytes;
        // The output rows are packed without padding, whatever the stride of the source; convert()
        // relies on this when it passes on width * 4 as the new stride.
        uint8_t* dst = out + static_cast<ptrdiff_t>(y) * frame.width * bytes_per_pixel;
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t b = src[4 * x];
            const uint8_t g = src[4 * x + 1];
            const uint8_t r = src[4 * x + 2];
            // The table is made of 256-byte rows, one for each possible maximum. A pixel with
            // b=10, g=200, r=50 takes row 200, which starts at byte 51200, and reads its entries
            // 10, 200 and 50.
            const uint8_t* row = table + std::max({b, g, r}) * 256;
            dst[4 * x] = row[b];
            dst[4 * x + 1] = row[g];
            dst[4 * x + 2] = row[r];
            dst[4 * x + 3] = 255;
        }
    }
}

}  // namespace

void SwsContextDeleter::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

// Compares the two aspect ratios by cross-multiplying, so no rounding enters the choice. The
// source sizes must not be zero, since one of them is the divisor. 1920x1080 into 1280x1024
// compares 1966080 with 1382400, keeps the full width, gets the height 1382400 / 1920 = 720 and
// lands at 0,152 to 1280,872.
Rect fitted_rect(int32_t source_width, int32_t source_height, int32_t target_width, int32_t target_height)
{
    // Widened before multiplying: the product of two 32-bit sizes may not fit into 32 bits.
    const int64_t sw = source_width;
    const int64_t sh = source_height;
    const int64_t tw = target_width;
    const int64_t th = target_height;
    int64_t w = tw;
    int64_t h = th;
    // The source is narrower than the target: full height, bars left and right. 1080x1920 into
    // 1920x1080 gives the width 1166400 / 1920 = 607, rounded down so that it cannot exceed the
    // target.
    if (sw * th < sh * tw) {
        w = sw * th / sh;
    } else {
        h = sh * tw / sw;
    }
    // An odd remainder leaves the extra pixel on the right or at the bottom: 1920 - 607 = 1313
    // puts 656 columns on the left and 657 on the right.
    const auto left = static_cast<int32_t>((tw - w) >> 1);
    const auto top = static_cast<int32_t>((th - h) >> 1);
    return Rect{left, top, left + static_cast<int32_t>(w), top + static_cast<int32_t>(h)};
}

Result<FrameConverter> FrameConverter::create(int32_t capture_width, int32_t capture_height, int32_t output_width,
                                              int32_t output_height, AVPixelFormat output_format,
                                              std::optional<float> hdr_white_nits)
{
    if (capture_width < 2 || capture_height < 2) {
        return fail("the captured picture is too small: {}x{} (at least 2x2)", capture_width, capture_height);
    }
    if (output_width < 2 || output_height < 2) {
        return fail("the output picture is too small: {}x{} (at least 2x2)", output_width, output_height);
    }
    if (output_format != AV_PIX_FMT_NV12 && output_format != AV_PIX_FMT_YUV420P) {
        return fail("unsupported output pixel format {}", format_name(output_format));
    }
    // Written as a negated comparison so that NaN is refused too; a test for <= 0 would let it
    // through.
    if (hdr_white_nits && !(*hdr_white_nits > 0.0f)) {
        return fail("invalid SDR white level {} nits", *hdr_white_nits);
    }

    FrameConverter converter;
    converter.capture_width_ = capture_width;
    converter.capture_height_ = capture_height;
    converter.output_width_ = output_width;
    converter.output_height_ = output_height;
    converter.output_format_ = output_format;
    converter.hdr_white_nits_ = hdr_white_nits;
    converter.rect_ = fitted_rect(capture_width, capture_height, output_width, output_height);
    const Rect& rect = converter.rect_;
    const int32_t fitted_width = rect.right - rect.left;
    const int32_t fitted_height = rect.bottom - rect.top;
    // A very long, thin picture can round down to nothing: 4000x2 into 640x480 gets the height
    // 1280 / 4000 = 0.
    if (fitted_width < 1 || fitted_height < 1) {
        return fail("a {}x{} picture does not fit into {}x{}", capture_width, capture_height, output_width,
                    output_height);
    }

    // At equal sizes scaler_ stays null, and convert() takes that as the sign to convert directly.
    if (capture_width != output_width || capture_height != output_height) {
        // swscale scales and converts into full-resolution chroma; the picture is then
        // placed and its chroma halved here, so that the bars stay exactly black and the
        // chroma pairs keep their phase when the rectangle starts on an odd row or column.
        converter.scaled_.resize(static_cast<size_t>(fitted_width) * fitted_height * 3);
        converter.scaler_.reset(sws_getContext(capture_width, capture_height, AV_PIX_FMT_BGR0, fitted_width,
                                               fitted_height, AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr,
                                               nullptr));
        if (!converter.scaler_) {
            return fail("sws_getContext failed for {}x{} to {}x{}", capture_width, capture_height, fitted_width,
                        fitted_height);
        }
        // swscale defaults to BT.601 coefficients; without this call scaled pictures would differ
        // in colour from those that bgrx_to_yuv420() makes with BT.709. The source is full-range
        // RGB, the result limited range. The last three arguments leave the picture as it is:
        // brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        constexpr int full_range = 1;
        constexpr int limited_range = 0;
        sws_setColorspaceDetails(converter.scaler_.get(), bt709, full_range, bt709, limited_range, 0, 1 << 16,
                                 1 << 16);
    }
    // Tone mapping runs before scaling, so its buffer has the captured size, not the output's. A
    // table that is not empty is what switches the step on in convert().
    if (hdr_white_nits) {
        converter.tone_table_ = build_tone_table(tone_map_scale(*hdr_white_nits));
        converter.tone_mapped_.resize(static_cast<size_t>(capture_width) * capture_height * bytes_per_pixel);
    }
    return converter;
}

// Needs scaler_ and scaled_ from create() and a source of the captured size. Scales into scaled_,
// paints the bars, copies the luma into place and averages the chroma down.
Result<> FrameConverter::scale_into(const uint8_t* source, int source_stride, const Yuv420Planes& planes)
{
    const int width = rect_.right - rect_.left;
    const int height = rect_.bottom - rect_.top;
    const size_t plane_bytes = static_cast<size_t>(width) * height;
    // The three planes lie one after the other in scaled_. For a fitted 1280x720 picture U starts
    // at byte 921600 and V at 1843200.
    uint8_t* const scaled[4] = {scaled_.data(), scaled_.data() + plane_bytes, scaled_.data() + 2 * plane_bytes, nullptr};
    const int scaled_stride[4] = {width, width, width, 0};
    const uint8_t* const source_planes[4] = {source, nullptr, nullptr, nullptr};
    const int source_strides[4] = {source_stride, 0, 0, 0};
    const int rows = sws_scale(scaler_.get(), source_planes, source_strides, 0, capture_height_, scaled, scaled_stride);
    if (rows <= 0) {
        return fail("sws_scale failed ({})", rows);
    }

    const int chroma_step = planes.interleaved ? 2 : 1;
    // Rounded up, so that an odd last column or row still has its chroma sample: 1279 columns give
    // 640.
    const int chroma_width = (output_width_ + 1) / 2;
    const int chroma_height = (output_height_ + 1) / 2;
    if (rect_ != Rect{0, 0, output_width_, output_height_}) {
        // Black bars: the whole picture black first, the scaled picture over it.
        for (int y = 0; y < output_height_; ++y) {
            // In limited range black is luma 16 with both chroma values at 128; zeros would not be
            // neutral.
            std::memset(planes.y + static_cast<ptrdiff_t>(y) * planes.y_stride, 16, output_width_);
        }
        for (int y = 0; y < chroma_height; ++y) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(y) * planes.chroma_stride;
            if (planes.interleaved) {
                // U and V alternate within one row here, so a single fill from the U pointer
                // covers both.
                std::memset(planes.u + row, 128, static_cast<size_t>(chroma_width) * 2);
            } else {
                std::memset(planes.u + row, 128, chroma_width);
                std::memset(planes.v + row, 128, chroma_width);
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(planes.y + static_cast<ptrdiff_t>(rect_.top + y) * planes.y_stride + rect_.left,
                    scaled[0] + static_cast<ptrdiff_t>(y) * width, width);
    }
    // Each chroma sample is the mean of its 2x2 block, pixels outside the picture (bars,
    // or past an odd edge of the output) counted as 128.
    const auto at = [&](const uint8_t* plane, int x, int y) -> int {
        x -= rect_.left;
        y -= rect_.top;
        return x >= 0 && x < width && y >= 0 && y < height ? plane[static_cast<ptrdiff_t>(y) * width + x] : 128;
    };
    // The start rounds down and the end rounds up, so blocks that are partly bar are included. A
    // rectangle from row 3 to row 8 gives chroma rows 1 to 3, and row 1 mixes bar row 2 with
    // picture row 3.
    const int first_row = rect_.top / 2;
    const int end_row = (rect_.bottom + 1) / 2;
    const int first_column = rect_.left / 2;
    const int end_column = (rect_.right + 1) / 2;
    for (int cy = first_row; cy < end_row; ++cy) {
        uint8_t* u = planes.u + static_cast<ptrdiff_t>(cy) * planes.chroma_stride;
        uint8_t* v = planes.v + static_cast<ptrdiff_t>(cy) * planes.chroma_stride;
        const int y0 = 2 * cy;
        const bool whole_rows = y0 >= rect_.top && y0 + 1 < rect_.bottom;
        // Shifted by rect_.left so that output columns index the scaled row directly. These
        // pointers may be read only for blocks wholly inside the rectangle, which the test on both
        // axes below ensures.
        const uint8_t* u0 = scaled[1] + static_cast<ptrdiff_t>(y0 - rect_.top) * width - rect_.left;
        const uint8_t* v0 = scaled[2] + static_cast<ptrdiff_t>(y0 - rect_.top) * width - rect_.left;
        for (int cx = first_column; cx < end_column; ++cx) {
            const int x0 = 2 * cx;
            // Blocks wholly inside need no bounds check per pixel. Adding 2 before the shift
            // rounds to nearest: 100, 101, 101, 101 sum to 403 and give 101.
            if (whole_rows && x0 >= rect_.left && x0 + 1 < rect_.right) {
                u[chroma_step * cx] =
                    static_cast<uint8_t>((u0[x0] + u0[x0 + 1] + u0[x0 + width] + u0[x0 + 1 + width] + 2) >> 2);
                v[chroma_step * cx] =
                    static_cast<uint8_t>((v0[x0] + v0[x0 + 1] + v0[x0 + width] + v0[x0 + 1 + width] + 2) >> 2);
            } else {
                // A corner block with one picture pixel of 200 and three outside gives (200 + 3 *
                // 128 + 2) >> 2 = 146.
                u[chroma_step * cx] = static_cast<uint8_t>(
                    (at(scaled[1], x0, y0) + at(scaled[1], x0 + 1, y0) + at(scaled[1], x0, y0 + 1) +
                     at(scaled[1], x0 + 1, y0 + 1) + 2) >> 2);
                v[chroma_step * cx] = static_cast<uint8_t>(
                    (at(scaled[2], x0, y0) + at(scaled[2], x0 + 1, y0) + at(scaled[2], x0, y0 + 1) +
                     at(scaled[2], x0 + 1, y0 + 1) + 2) >> 2);
            }
        }
    }
    return {};
}

Result<> FrameConverter::convert(const CapturedFrame& frame, AVFrame& destination)
{
    if (frame.width != capture_width_ || frame.height != capture_height_) {
        // A window that was resized: fitted anew into the same output, which the encoder
        // cannot change without starting over.
        auto refitted = create(frame.width, frame.height, output_width_, output_height_, output_format_, hdr_white_nits_);
        // The new converter is built aside, so on failure this one keeps its old fit and can still
        // convert frames of the earlier size.
        if (!refitted) {
            return std::unexpected(std::move(refitted).error().context("the picture's size changed"));
        }
        *this = std::move(*refitted);
    }
    // Checked before anything is written, because the loops that follow take their bounds from the
    // converter's sizes, not from the destination.
    if (destination.width != output_width_ || destination.height != output_height_ ||
        destination.format != output_format_ || destination.data[0] == nullptr) {
        return fail("the destination frame is {}x{} {}, the converter writes {}x{} {}", destination.width,
                    destination.height, format_name(static_cast<AVPixelFormat>(destination.format)), output_width_,
                    output_height_, format_name(output_format_));
    }

    const uint8_t* source = frame.pixels;
    int source_stride = frame.stride_bytes;
    // Pointer and stride must change together: the tone-mapped copy is packed, while the captured
    // rows may be padded.
    if (!tone_table_.empty()) {
        tone_map_picture(frame, tone_table_.data(), tone_mapped_.data());
        source = tone_mapped_.data();
        source_stride = capture_width_ * bytes_per_pixel;
    }

    const bool interleaved = output_format_ == AV_PIX_FMT_NV12;
    // For NV12 both chroma pointers go into the second plane, V one byte after U. The stride of U
    // serves V as well, so a planar destination needs equal strides for the two.
    const Yuv420Planes planes{
        .y = destination.data[0],
        .y_stride = destination.linesize[0],
        .u = destination.data[1],
        .v = interleaved ? destination.data[1] + 1 : destination.data[2],
        .chroma_stride = destination.linesize[1],
        .interleaved = interleaved,
    };
    if (scaler_) {
        return scale_into(source, source_stride, planes);
    }
    bgrx_to_yuv420(source, source_stride, output_width_, output_height_, planes);
    return {};
}

}  // namespace vastrel::video
