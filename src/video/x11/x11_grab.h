#pragma once

#include <cstdint>

#include <xcb/xcb.h>

#include "video/x11/x11_display.h"
#include "video/x11/x11_frame_pool.h"

namespace vastrel::video {

// Copies the rectangle of `drawable` at (x, y) of the buffer's size into the buffer:
// through its shared memory when it has some, else through the connection. False when
// the server refused (the rectangle is no longer there).
bool grab_into(const X11Connection& connection, xcb_drawable_t drawable, int32_t x, int32_t y,
               X11FramePool::Buffer& buffer);

}  // namespace vastrel::video
