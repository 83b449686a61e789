/*
 * Draws the pointer into a picture that has already been grabbed. blend_into fetches the current
 * cursor image from the server, turns its root-window position into picture coordinates and hands
 * it to blend_cursor, which does the clipping and the per-pixel arithmetic on plain memory without
 * needing a connection.
 */
#include "video/x11/x11_cursor.h"

#include <algorithm>

#include <xcb/xfixes.h>

namespace vastrel::video {

void blend_cursor(const uint32_t* cursor, int32_t width, int32_t height, int32_t left, int32_t top, uint8_t* picture,
                  int32_t picture_width, int32_t picture_height, int32_t stride_bytes)
{
    // Clips in cursor coordinates: with left = -5 the columns start at 5, so left + column starts
    // at 0. A cursor wholly outside the picture gives empty ranges and nothing is written.
    const int32_t first_row = std::max(0, -top);
    const int32_t last_row = std::min(height, picture_height - top);
    const int32_t first_column = std::max(0, -left);
    const int32_t last_column = std::min(width, picture_width - left);
    for (int32_t row = first_row; row < last_row; ++row) {
        uint8_t* out = picture + static_cast<ptrdiff_t>(top + row) * stride_bytes;
        for (int32_t column = first_column; column < last_column; ++column) {
            const uint32_t argb = cursor[row * width + column];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) {
                continue;
            }
            uint8_t* pixel = out + 4 * (left + column);
            // A premultiplied channel is at most alpha, so each sum stays within 255. Channel 64
            // with alpha 128 over 200 gives 64 + (200 * 127 + 127) / 255 = 164.
            const uint32_t keep = 255 - alpha;
            pixel[0] = static_cast<uint8_t>((argb & 0xff) + (pixel[0] * keep + 127) / 255);
            pixel[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (pixel[1] * keep + 127) / 255);
            pixel[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (pixel[2] * keep + 127) / 255);
        }
    }
}

void X11Cursor::blend_into(const X11Connection& connection, X11FramePool::Buffer& buffer, int32_t origin_x,
                           int32_t origin_y) const
{
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image || image->width == 0 || image->height == 0) {
        return;  // no cursor to show: the picture stays as grabbed
    }
    // The server reports where the hotspot is, so its offset within the image is taken off to
    // reach the image's corner.
    const int32_t left = image->x - image->xhot - origin_x;
    const int32_t top = image->y - image->yhot - origin_y;
    const CapturedFrame& frame = buffer.frame;
    blend_cursor(xcb_xfixes_get_cursor_image_cursor_image(image.get()), image->width, image->height, left, top,
                 buffer.pixels, frame.width, frame.height, frame.stride_bytes);
}

}  // namespace vastrel::video
