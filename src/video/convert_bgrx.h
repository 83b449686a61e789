#pragma once

#include <cstdint>

namespace vastrel::video {

// A 4:2:0 destination: one luma plane and two chroma planes; for NV12 the chroma
// planes interleave (v = u + 1, step 2), for planar formats the step is 1.
struct Yuv420Planes {
    uint8_t* y = nullptr;
    int y_stride = 0;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int chroma_stride = 0;
    bool interleaved = false;
};

// BGRX to BT.709 limited-range YCbCr 4:2:0 at the same size; chroma from the mean of
// each 2x2 block (the last row or column repeated at an odd size).
void bgrx_to_yuv420(const uint8_t* bgrx, int stride_bytes, int width, int height, const Yuv420Planes& out);

// BT.709 limited range in 16-bit fixed point (chroma sums to 0 so greys land on 128).
struct Bt709Limited {
    static constexpr int32_t yr = 11966, yg = 40254, yb = 4064;
    static constexpr int32_t ur = -6596, ug = -22188, ub = 28784;
    static constexpr int32_t vr = 28784, vg = -26145, vb = -2639;
};

}  // namespace vastrel::video
