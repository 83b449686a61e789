#include "video/convert_bgrx.h"

#include <cstddef>
#include <cstring>

// The pixel loops only pay off vectorised, and -O2's cost model leaves loops of unknown
// length scalar.
#pragma GCC optimize("O3")

namespace vastrel::video {
namespace {

using C = Bt709Limited;

constexpr int32_t luma_offset = (16 << 16) + (1 << 15);
// Chroma works on the sum of four pixels: two more bits.
constexpr int32_t chroma_offset = (128 << 18) + (1 << 17);

inline uint8_t luma(int32_t b, int32_t g, int32_t r)
{
    return static_cast<uint8_t>((C::yr * r + C::yg * g + C::yb * b + luma_offset) >> 16);
}

inline uint32_t load_pixel(const uint8_t* p)
{
    uint32_t pixel;
    std::memcpy(&pixel, p, sizeof pixel);
    return pixel;
}

// Plain loops over one row (pair) that the compiler vectorises: whole 32-bit pixels in
// 32-bit lanes, no aliasing doubts (restrict), the odd tail handled outside.
inline void luma_row(const uint8_t* __restrict src, uint8_t* __restrict dst, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = load_pixel(src + 4 * x);
        dst[x] = luma(pixel & 0xff, (pixel >> 8) & 0xff, (pixel >> 16) & 0xff);
    }
}

template <bool Interleaved>
inline void chroma_row(const uint8_t* __restrict row0, const uint8_t* __restrict row1, uint8_t* __restrict u,
                       uint8_t* __restrict v, int pairs)
{
    constexpr int step = Interleaved ? 2 : 1;
    for (int i = 0; i < pairs; ++i) {
        const uint32_t a = load_pixel(row0 + 8 * i);
        const uint32_t b = load_pixel(row0 + 8 * i + 4);
        const uint32_t c = load_pixel(row1 + 8 * i);
        const uint32_t d = load_pixel(row1 + 8 * i + 4);
        // Blue and red summed side by side in one lane (each sum fits in 10 bits).
        const uint32_t blue_red = (a & 0xff00ff) + (b & 0xff00ff) + (c & 0xff00ff) + (d & 0xff00ff);
        const int32_t blue = static_cast<int32_t>(blue_red & 0xffff);
        const int32_t red = static_cast<int32_t>(blue_red >> 16);
        const int32_t green = static_cast<int32_t>(((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) +
                                                   ((d >> 8) & 0xff));
        u[step * i] = static_cast<uint8_t>((C::ur * red + C::ug * green + C::ub * blue + chroma_offset) >> 18);
        v[step * i] = static_cast<uint8_t>((C::vr * red + C::vg * green + C::vb * blue + chroma_offset) >> 18);
    }
}

template <bool Interleaved>
inline void convert_picture(const uint8_t* bgrx, int stride, int width, int height, const Yuv420Planes& out)
{
    const int pairs = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = bgrx + static_cast<ptrdiff_t>(y) * stride;
        // An odd last row pairs with itself.
        const uint8_t* row1 = y + 1 < height ? row0 + stride : row0;
        luma_row(row0, out.y + static_cast<ptrdiff_t>(y) * out.y_stride, width);
        if (y + 1 < height) {
            luma_row(row1, out.y + static_cast<ptrdiff_t>(y + 1) * out.y_stride, width);
        }
        uint8_t* u = out.u + static_cast<ptrdiff_t>(y / 2) * out.chroma_stride;
        uint8_t* v = out.v + static_cast<ptrdiff_t>(y / 2) * out.chroma_stride;
        chroma_row<Interleaved>(row0, row1, u, v, pairs);
        if (width % 2 != 0) {
            // An odd last column pairs with itself.
            const uint8_t* p0 = row0 + 4 * (width - 1);
            const uint8_t* p1 = row1 + 4 * (width - 1);
            const int32_t b = 2 * (p0[0] + p1[0]);
            const int32_t g = 2 * (p0[1] + p1[1]);
            const int32_t r = 2 * (p0[2] + p1[2]);
            constexpr int step = Interleaved ? 2 : 1;
            u[step * pairs] = static_cast<uint8_t>((C::ur * r + C::ug * g + C::ub * b + chroma_offset) >> 18);
            v[step * pairs] = static_cast<uint8_t>((C::vr * r + C::vg * g + C::vb * b + chroma_offset) >> 18);
        }
    }
}

// Built for AVX2 and for baseline x86-64; the loader picks one for the running CPU. The
// picking runs before ThreadSanitizer is set up, so its builds keep the baseline only.
#if defined(__SANITIZE_THREAD__)
#define PIXEL_LOOP_TARGETS
#else
#define PIXEL_LOOP_TARGETS gnu::target_clones("avx2", "default"),
#endif

[[PIXEL_LOOP_TARGETS gnu::flatten]]
void convert_interleaved(const uint8_t* bgrx, int stride, int width, int height, const Yuv420Planes& out)
{
    convert_picture<true>(bgrx, stride, width, height, out);
}

[[PIXEL_LOOP_TARGETS gnu::flatten]]
void convert_planar(const uint8_t* bgrx, int stride, int width, int height, const Yuv420Planes& out)
{
    convert_picture<false>(bgrx, stride, width, height, out);
}

}  // namespace

void bgrx_to_yuv420(const uint8_t* bgrx, int stride_bytes, int width, int height, const Yuv420Planes& out)
{
    if (out.interleaved) {
        convert_interleaved(bgrx, stride_bytes, width, height, out);
    } else {
        convert_planar(bgrx, stride_bytes, width, height, out);
    }
}

}  // namespace vastrel::video
