#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"

namespace vastrel::ff {

// Encodes a 32-bit BGRX picture (top row first, the fourth byte ignored) as a PNG
// file's bytes, RGB without alpha, through libavcodec's PNG encoder.
Result<std::vector<uint8_t>> encode_png(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride_bytes);

}  // namespace vastrel::ff
