/*
 * Reads the root window's pixel layout and size through the connection and tests whether a
 * monitor's rectangle fits that size.
 */
#include "video/x11/x11_screen.h"

namespace vastrel::video {

Result<> check_pixel_format(const X11Connection& connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const uint8_t depth = connection.screen().root_depth;
    uint8_t bits_per_pixel = 0;
    // A root depth that the server does not list leaves bits_per_pixel at 0, which the check below
    // refuses.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            bits_per_pixel = it.data->bits_per_pixel;
        }
    }
    if ((depth != 24 && depth != 32) || bits_per_pixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return fail("unsupported X screen format: depth {}, {} bits per pixel", depth, bits_per_pixel);
    }
    return {};
}

std::optional<ScreenSize> screen_size(const X11Connection& connection)
{
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), connection.root()), nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    return ScreenSize{geometry->width, geometry->height};
}

bool on_screen(const X11Monitor& monitor, const ScreenSize& screen)
{
    // Touching the far edge still counts as inside: x 1920 plus width 1920 fits a screen 3840
    // wide, while x 1921 does not.
    return monitor.x >= 0 && monitor.y >= 0 && monitor.x + monitor.width <= screen.width &&
           monitor.y + monitor.height <= screen.height;
}

}  // namespace vastrel::video
