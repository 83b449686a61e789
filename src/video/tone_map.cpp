/*
 * Brings scRGB light into the range of an 8-bit sRGB picture. tone_map handles one linear pixel;
 * build_tone_table runs it between srgb_decode and srgb_encode for pairs of byte values, so that a
 * lookup can replace the powers and exponentials.
 */
#include "video/tone_map.h"

#include <algorithm>
#include <cmath>

namespace vastrel::video {

float tone_map_scale(float sdr_white_nits)
{
    // With SDR white at 200 nits, white is stored as 2.5; the scale 0.4 makes it 1.0.
    return 80.0f / sdr_white_nits;
}

LinearRgb tone_map(LinearRgb scrgb, float scale)
{
    LinearRgb col{std::max(scrgb.r, 0.0f) * scale, std::max(scrgb.g, 0.0f) * scale, std::max(scrgb.b, 0.0f) * scale};
    const float m = std::max({col.r, col.g, col.b});
    if (m > tone_map_knee) {
        const float knee = tone_map_knee;
        // Meets the straight part at the knee with slope 1; m = 1.0 gives 0.8 + 0.2 * (1 - 1/e),
        // about 0.926.
        const float compressed = knee + (1.0f - knee) * (1.0f - std::exp((knee - m) / (1.0f - knee)));
        const float factor = compressed / m;
        col.r *= factor;
        col.g *= factor;
        col.b *= factor;
    }
    return col;
}

float srgb_encode(float linear)
{
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float srgb_decode(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

std::vector<uint8_t> build_tone_table(float scale)
{
    std::array<float, 256> linear{};
    for (int v = 0; v < 256; ++v) {
        linear[v] = srgb_decode(static_cast<float>(v) / 255.0f);
    }
    std::vector<uint8_t> table(256 * 256);
    for (int largest = 0; largest < 256; ++largest) {
        // No channel exceeds its pixel's largest, so entries past the diagonal stay 0.
        for (int channel = 0; channel <= largest; ++channel) {
            // The channel against the largest one: the other component only matters
            // through the ratio, and tone_map keeps ratios.
            const LinearRgb mapped = tone_map({linear[largest], linear[channel], 0.0f}, scale);
            const float encoded = std::clamp(srgb_encode(mapped.g), 0.0f, 1.0f);
            table[largest * 256 + channel] = static_cast<uint8_t>(std::lround(encoded * 255.0f));
        }
    }
    return table;
}

}  // namespace vastrel::video
