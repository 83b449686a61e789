#pragma once

#include <cstdint>
#include <vector>

namespace vastrel::video {

// How a shared screen's pixels lie in memory, byte by byte: B,G,R,x or R,G,B,x (the
// fourth byte alpha or undefined).
enum class PixelOrder { bgrx, rgbx };

// Copies a picture into a tightly packed BGRX picture (`width` * 4 bytes a row),
// swapping red and blue for RGBx. `source_stride_bytes` may exceed a row.
void copy_to_bgrx(const uint8_t* source, int32_t source_stride_bytes, PixelOrder order, int32_t width, int32_t height,
                  uint8_t* destination);

// A cursor bitmap with straight (not premultiplied) alpha, 4 bytes a pixel in `order`
// with alpha last, as premultiplied 0xAARRGGBB words, the form blend_cursor takes.
std::vector<uint32_t> premultiplied_argb(const uint8_t* bitmap, int32_t stride_bytes, PixelOrder order, int32_t width,
                                         int32_t height);

}  // namespace vastrel::video
