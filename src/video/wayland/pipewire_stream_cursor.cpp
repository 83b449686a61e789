/*
 * Keeps the pointer's latest state from the stream's cursor metadata and blends it over pictures.
 * Each buffer has to go through read in order, because position, hotspot and shape may arrive in
 * different buffers and draw_onto uses what has gathered.
 */
#include "video/wayland/pipewire_stream_cursor.h"

#include <spa/buffer/meta.h>

#include "video/picture_copy.h"
#include "video/wayland/pipewire_screen_format.h"
#include "video/x11/x11_cursor.h"

namespace vastrel::video {

bool StreamCursor::read(const spa_buffer& buffer)
{
    auto* meta = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (meta == nullptr) {
        return false;
    }
    if (!spa_meta_cursor_is_valid(meta)) {
        // True just once after the pointer goes, so that one more picture is made without it.
        const bool was_visible = visible_;
        visible_ = false;
        return was_visible;
    }
    // A smaller offset means no bitmap came: the kept shape and hotspot serve for the new
    // position.
    if (meta->bitmap_offset >= sizeof(spa_meta_cursor)) {
        const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
        const auto order = pixel_order(bitmap->format);
        const auto width = static_cast<int32_t>(bitmap->size.width);
        const auto height = static_cast<int32_t>(bitmap->size.height);
        if (bitmap->offset == 0) {
            width_ = 0;  // an invisible pointer
        } else if (order && bitmap->offset >= sizeof(spa_meta_bitmap) && width <= max_cursor_side &&
                   height <= max_cursor_side) {
            argb_ = premultiplied_argb(SPA_PTROFF(bitmap, bitmap->offset, const uint8_t), bitmap->stride, *order,
                                       width, height);
            width_ = width;
            height_ = height;
        }
        hotspot_x_ = meta->hotspot.x;
        hotspot_y_ = meta->hotspot.y;
    }
    visible_ = true;
    // The position is the hotspot's: at x 100 with hotspot 4, the bitmap starts at 96.
    x_ = meta->position.x - hotspot_x_;
    y_ = meta->position.y - hotspot_y_;
    return true;
}

void StreamCursor::draw_onto(uint8_t* picture, int32_t width, int32_t height, int32_t stride_bytes) const
{
    if (visible_ && width_ > 0) {
        blend_cursor(argb_.data(), width_, height_, x_, y_, picture, width, height, stride_bytes);
    }
}

}  // namespace vastrel::video
