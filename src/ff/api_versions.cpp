/*
 * Picks at compile time the libavcodec call or field that the FFmpeg release being built against
 * has, so callers get the same answer from either.
 */
#include "ff/api_versions.h"

namespace vastrel::ff {

std::span<const AVPixelFormat> supported_pixel_formats(const AVCodec& codec)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* formats = nullptr;
    int count = 0;
    // A null list on success means the codec names no limit; it gives an empty span, as an error
    // does.
    if (avcodec_get_supported_config(nullptr, &codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats, &count) < 0 ||
        formats == nullptr) {
        return {};
    }
    return {static_cast<const AVPixelFormat*>(formats), static_cast<std::size_t>(count)};
#else
    // The older list carries no length: it ends at AV_PIX_FMT_NONE, which the span leaves out.
    std::size_t count = 0;
    while (codec.pix_fmts != nullptr && codec.pix_fmts[count] != AV_PIX_FMT_NONE) {
        ++count;
    }
    return {codec.pix_fmts, count};
#endif
}

int64_t frames_sent(const AVCodecContext& context)
{
#if LIBAVCODEC_VERSION_MAJOR >= 60
    return context.frame_num;
#else
    return context.frame_number;
#endif
}

}  // namespace vastrel::ff
