#include "video/convert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vastrel::video {

void SwsContextDeleter::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

Rect fitted_rect(int32_t source_width, int32_t source_height, int32_t target_width, int32_t target_height)
{
    const int64_t sw = source_width;
    const int64_t sh = source_height;
    const int64_t tw = target_width;
    const int64_t th = target_height;
    int64_t w = tw;
    int64_t h = th;
    if (sw * th < sh * tw) {
        w = sw * th / sh;
    } else {
        h = sh * tw / sw;
    }
    const auto left = static_cast<int32_t>((tw - w) >> 1);
    const auto top = static_cast<int32_t>((th - h) >> 1);
    return Rect{left, top, left + static_cast<int32_t>(w), top + static_cast<int32_t>(h)};
}

Result<FrameConverter> FrameConverter::create(int32_t, int32_t, int32_t, int32_t, AVPixelFormat, std::optional<float>)
{
    return fail("frame conversion is not built yet");
}

Result<> FrameConverter::convert(const CapturedFrame&, AVFrame&)
{
    return fail("frame conversion is not built yet");
}

}  // namespace vastrel::video
