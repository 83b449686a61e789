/*
 * Converts pixel memory row by row, one function for whole pictures and one for cursor bitmaps,
 * with no state between calls.
 */
#include "video/picture_copy.h"

#include <cstddef>
#include <cstring>

namespace vastrel::video {

void copy_to_bgrx(const uint8_t* source, int32_t source_stride_bytes, PixelOrder order, int32_t width, int32_t height,
                  uint8_t* destination)
{
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        // The offset is widened before multiplying, so a large picture does not overflow an int.
        const uint8_t* from = source + static_cast<ptrdiff_t>(y) * source_stride_bytes;
        uint8_t* to = destination + y * row_bytes;
        if (order == PixelOrder::bgrx) {
            std::memcpy(to, from, row_bytes);
            continue;
        }
        for (size_t x = 0; x < row_bytes; x += 4) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
}

std::vector<uint32_t> premultiplied_argb(const uint8_t* bitmap, int32_t stride_bytes, PixelOrder order, int32_t width,
                                         int32_t height)
{
    std::vector<uint32_t> words(static_cast<size_t>(width) * height);
    // The byte places of red and blue add up to 2: 0 and 2 for RGBx, 2 and 0 for BGRx.
    const int red = order == PixelOrder::rgbx ? 0 : 2;
    const int blue = 2 - red;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bitmap + static_cast<ptrdiff_t>(y) * stride_bytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + x * 4;
            const uint32_t alpha = pixel[3];
            // Adding 127 rounds to the nearest value: channel 200 at alpha 128 gives 25727 / 255 =
            // 100. Alpha 255 leaves the channel unchanged and alpha 0 clears it.
            auto scaled = [alpha](uint32_t channel) { return (channel * alpha + 127) / 255; };
            words[static_cast<size_t>(y) * width + x] = alpha << 24 | scaled(pixel[red]) << 16 |
                                                        scaled(pixel[1]) << 8 | scaled(pixel[blue]);
        }
    }
    return words;
}

}  // namespace vastrel::video
