/*
 * Checks the path from linear light, possibly brighter than SDR white, to 8-bit sRGB: scaling,
 * compression above a knee, and encoding. The lookup table is compared with the same steps done in
 * floating point, so the float functions serve as its reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "video/tone_map.h"

namespace vastrel::video {
namespace {

TEST(ToneMapScale, BringsTheSdrWhiteLevelToOne)
{
    const struct {
        float white_nits;
        float scale;
    } cases[] = {{80.0f, 1.0f}, {240.0f, 0.33333334f}, {203.0f, 0.39408866f}, {200.0f, 0.4f}};
    // The scale is 80 divided by the white level, for example 80 / 200 = 0.4.
    for (const auto& c : cases) {
        EXPECT_EQ(tone_map_scale(c.white_nits), c.scale) << c.white_nits;
    }
}

TEST(ToneMap, CompressesTheLargestComponentAboveTheKnee)
{
    const struct {
        float m;
        float expected;
    } cases[] = {{0.5f, 0.5f}, {0.8f, 0.8f}, {1.0f, 0.92642411f}, {2.0f, 0.99950425f}};
    // With the other components at 0, red is the largest and follows the curve directly. 0.8 still
    // passes unchanged, while 1.0 is already lowered.
    for (const auto& c : cases) {
        EXPECT_NEAR(tone_map({c.m, 0.0f, 0.0f}, 1.0f).r, c.expected, 1e-6f) << c.m;
    }
    // Far up the curve flattens towards 1, and rounding must not carry it past 1.
    const float huge = tone_map({10.0f, 10.0f, 10.0f}, 1.0f).g;
    EXPECT_NEAR(huge, 1.0f, 1e-6f);
    EXPECT_LE(huge, 1.0f);
}

TEST(ToneMap, KeepsTheRatiosBetweenComponents)
{
    // The largest component sets one factor for all three: 2.0 maps to about 0.9995, a factor of
    // 0.49975, so green becomes 0.49975 although 1.0 on its own would give 0.926.
    const LinearRgb out = tone_map({2.0f, 1.0f, 0.5f}, 1.0f);
    EXPECT_FLOAT_EQ(out.r / out.g, 2.0f);
    EXPECT_FLOAT_EQ(out.g / out.b, 2.0f);
    EXPECT_LT(out.r, 1.0f);
}

TEST(ToneMap, ClampsNegativesBeforeScaling)
{
    const LinearRgb out = tone_map({-0.5f, 0.25f, -3.0f}, 2.0f);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_FLOAT_EQ(out.g, 0.5f);
    EXPECT_EQ(out.b, 0.0f);
}

TEST(Srgb, TransferFunctionAndItsInverse)
{
    // 0.002 lies on the straight segment near black, 0.5 on the power curve.
    EXPECT_FLOAT_EQ(srgb_encode(0.002f), 12.92f * 0.002f);
    EXPECT_NEAR(srgb_encode(0.5f), 1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f, 1e-7f);
    EXPECT_FLOAT_EQ(srgb_encode(1.0f), 1.0f);
    for (int v = 0; v <= 255; ++v) {
        EXPECT_NEAR(srgb_encode(srgb_decode(v / 255.0f)), v / 255.0f, 1e-5f) << v;
    }
}

TEST(ToneTable, MatchesTheFloatMathsPerPixel)
{
    // An 8-bit sRGB pixel linearised, tone-mapped as a whole and encoded again.
    const std::vector<uint8_t> table = build_tone_table(1.0f);
    const int pixels[][3] = {{255, 255, 255}, {255, 128, 0}, {200, 10, 90}, {100, 100, 100}, {0, 0, 0}, {240, 250, 5}};
    for (const auto& p : pixels) {
        const LinearRgb mapped =
            tone_map({srgb_decode(p[0] / 255.0f), srgb_decode(p[1] / 255.0f), srgb_decode(p[2] / 255.0f)}, 1.0f);
        const float channels[] = {mapped.r, mapped.g, mapped.b};
        // The factor depends on the largest channel, so the table is indexed by that channel and
        // then by the channel's own value: green of {255, 128, 0} is at 255 * 256 + 128 = 65408.
        const int largest = std::max({p[0], p[1], p[2]});
        for (int i = 0; i < 3; ++i) {
            const long expected = std::lround(srgb_encode(channels[i]) * 255.0f);
            EXPECT_EQ(table[largest * 256 + p[i]], expected) << p[0] << "," << p[1] << "," << p[2] << " channel " << i;
        }
    }
    // White (1.0 linear) lands on the curve: 0.92642 linear.
    EXPECT_EQ(table[255 * 256 + 255], std::lround(srgb_encode(0.92642411f) * 255.0f));
    // Below the knee nothing changes.
    EXPECT_EQ(table[128 * 256 + 128], 128);
}

}  // namespace
}  // namespace vastrel::video
