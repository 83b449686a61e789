#pragma once

#include <cstdint>

#include "video/x11/x11_display.h"
#include "video/x11/x11_frame_pool.h"

namespace vastrel::video {

// The pointer as XFixes shows it, blended over a grabbed picture (the server leaves it
// out of grabs).
class X11Cursor {
public:
    // `origin_x`, `origin_y`: where the picture's top-left corner sits on the root window.
    void blend_into(const X11Connection& connection, X11FramePool::Buffer& buffer, int32_t origin_x,
                    int32_t origin_y) const;
};

// Premultiplied ARGB `cursor` (width x height) over BGRX `picture` with its top-left
// corner at (left, top) in picture coordinates; clipped to the picture.
void blend_cursor(const uint32_t* cursor, int32_t width, int32_t height, int32_t left, int32_t top, uint8_t* picture,
                  int32_t picture_width, int32_t picture_height, int32_t stride_bytes);

}  // namespace vastrel::video
