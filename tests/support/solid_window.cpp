/*
 * Covers the X screen with a single window whose background pixel is its whole content. The
 * constructor connects, creates and maps it, and paint swaps the background; both end in a round
 * trip to the server.
 */
#include "support/solid_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>

namespace vastrel::test {

SolidWindow::SolidWindow()
{
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
        // A connection in error still has to be disconnected to free it.
        xcb_disconnect(connection_);
        throw std::runtime_error("no X display");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    black_ = screen->black_pixel;
    white_ = screen->white_pixel;
    window_ = xcb_generate_id(connection_);
    // The values follow the order of the mask bits: background, then override-redirect, which
    // keeps window managers from handling the window.
    const uint32_t values[] = {black_, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    sync();
}

SolidWindow::~SolidWindow() { xcb_disconnect(connection_); }

void SolidWindow::paint(bool white)
{
    const uint32_t pixel = white ? white_ : black_;
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &pixel);
    // A new background shows only once cleared; zero width and height reach to the window's edges.
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    sync();
}

// A round trip: the server has handled everything sent before it returns.
void SolidWindow::sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

}  // namespace vastrel::test
