/*
 * Fetches one rectangle of a drawable into a pool buffer, waiting for the server's reply on either
 * path, so the pixels are complete when it returns true.
 */
#include "video/x11/x11_grab.h"

#include <cstring>

#include <xcb/shm.h>

namespace vastrel::video {

bool grab_into(const X11Connection& connection, xcb_drawable_t drawable, int32_t x, int32_t y,
               X11FramePool::Buffer& buffer)
{
    xcb_connection_t* c = connection.get();
    const auto left = static_cast<int16_t>(x);
    const auto top = static_cast<int16_t>(y);
    const auto width = static_cast<uint16_t>(buffer.frame.width);
    const auto height = static_cast<uint16_t>(buffer.frame.height);
    if (buffer.segment != 0) {
        // The server writes the pixels straight into the segment at offset 0; the reply only
        // signals that it has finished.
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, drawable, left, top, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, buffer.segment, 0),
            nullptr));
        return reply != nullptr;
    }
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, left, top, width, height, ~0u), nullptr));
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    // Guards the copy against a picture with fewer than 4 bytes per pixel: 1920x1080 at 2 bytes is
    // 4147200, short of the 8294400 needed.
    if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        return false;
    }
    std::memcpy(buffer.pixels, xcb_get_image_data(reply.get()), bytes);
    return true;
}

}  // namespace vastrel::video
