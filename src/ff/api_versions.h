#pragma once

// The few places where FFmpeg's API differs between the releases vastrel builds with
// (FFmpeg 5.1 to 7.1): the rest of the code calls these and never checks a version.

#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vastrel::ff {

// The picture formats the encoder takes; empty when the encoder does not say.
// (AVCodec::pix_fmts is deprecated from FFmpeg 7.1 on.)
std::span<const AVPixelFormat> supported_pixel_formats(const AVCodec& codec);

// How many frames the encoder has been sent (AVCodecContext::frame_number is gone in
// FFmpeg 7; frame_num replaced it in 6).
int64_t frames_sent(const AVCodecContext& context);

}  // namespace vastrel::ff
