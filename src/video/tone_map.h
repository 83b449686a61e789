#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vastrel::video {

// Where the highlight compression starts, in SDR-white units.
inline constexpr float tone_map_knee = 0.8f;

// scRGB stores linear light with 1.0 meaning 80 nits; this scale brings the SDR white
// level to 1.0.
float tone_map_scale(float sdr_white_nits);

struct LinearRgb {
    float r = 0;
    float g = 0;
    float b = 0;
};

// Clamps negatives to 0, scales, and compresses the largest component above the knee
// onto a curve that approaches 1.0, keeping the ratios between the components.
LinearRgb tone_map(LinearRgb scrgb, float scale);

// The sRGB transfer function (IEC 61966-2-1) and its inverse.
float srgb_encode(float linear);
float srgb_decode(float encoded);

// Tone mapping of an 8-bit sRGB picture linearised to scRGB (1.0 = 80 nits): the result
// of one channel depends only on its own value and the pixel's largest value, so it is
// a 256 x 256 table indexed by [largest * 256 + channel].
std::vector<uint8_t> build_tone_table(float scale);

}  // namespace vastrel::video
