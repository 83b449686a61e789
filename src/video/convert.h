#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/error.h"
#include "video/capture.h"

struct SwsContext;

namespace vastrel::video {

struct Yuv420Planes;

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

// Where a source picture lands in the target when scaled to fit and centred.
Rect fitted_rect(int32_t source_width, int32_t source_height, int32_t target_width, int32_t target_height);

struct SwsContextDeleter {
    void operator()(SwsContext* context) const;
};

// Turns a captured BGRX picture into the encoder's 4:2:0 picture (NV12 or YUV420P),
// BT.709 limited range, scaled into the fitted rectangle with black bars around it.
// With an HDR white level the picture is tone-mapped first. A picture of another size
// than the last (a resized window) is fitted anew into the same output. Belongs to one
// thread.
class FrameConverter {
public:
    static Result<FrameConverter> create(int32_t capture_width, int32_t capture_height, int32_t output_width,
                                         int32_t output_height, AVPixelFormat output_format,
                                         std::optional<float> hdr_white_nits);

    // `destination` must have the output size and format, with its buffers allocated.
    Result<> convert(const CapturedFrame& frame, AVFrame& destination);

    int32_t capture_width() const { return capture_width_; }
    int32_t capture_height() const { return capture_height_; }
    Rect destination_rect() const { return rect_; }

private:
    FrameConverter() = default;
    Result<> scale_into(const uint8_t* source, int source_stride, const Yuv420Planes& planes);

    int32_t capture_width_ = 0;
    int32_t capture_height_ = 0;
    int32_t output_width_ = 0;
    int32_t output_height_ = 0;
    AVPixelFormat output_format_ = AV_PIX_FMT_NV12;
    std::optional<float> hdr_white_nits_;
    Rect rect_;
    std::unique_ptr<SwsContext, SwsContextDeleter> scaler_;  // only when the sizes differ
    std::vector<uint8_t> scaled_;                            // the fitted picture in 4:4:4 planes
    std::vector<uint8_t> tone_mapped_;                       // capture-sized BGRX picture, HDR only
    std::vector<uint8_t> tone_table_;                        // HDR only
};

}  // namespace vastrel::video
