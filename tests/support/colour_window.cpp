#include "support/colour_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vastrel::test {
namespace {

xcb_connection_t* connect_or_throw()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw std::runtime_error("no X display");
    }
    return connection;
}

xcb_screen_t* first_screen(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

void set_text(xcb_connection_t* connection, uint32_t window, xcb_atom_t property, const std::string& text)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(text.size()), text.data());
}

}  // namespace

ColourWindow::ColourWindow(std::string title, uint32_t colour, int x, int y, int width, int height)
{
    connection_ = connect_or_throw();
    xcb_screen_t* screen = first_screen(connection_);
    window_ = xcb_generate_id(connection_);
    // The 24-bit TrueColor screen of the test desktop takes 0xRRGGBB as its pixel value.
    const uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    set_text(connection_, window_, XCB_ATOM_WM_NAME, title);
    // WM_CLASS: instance and class, each ending in NUL.
    const std::string program = "vastrel-test-window";
    std::string wm_class = program + '\0' + program + '\0';
    set_text(connection_, window_, XCB_ATOM_WM_CLASS, wm_class);
    xcb_map_window(connection_, window_);
    sync();
}

ColourWindow::~ColourWindow() { xcb_disconnect(connection_); }

void ColourWindow::move(int x, int y)
{
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void ColourWindow::resize(int width, int height)
{
    const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    sync();
}

void ColourWindow::raise()
{
    const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, values);
    sync();
}

void ColourWindow::hide()
{
    xcb_unmap_window(connection_, window_);
    sync();
}

void ColourWindow::show()
{
    xcb_map_window(connection_, window_);
    sync();
}

void ColourWindow::paint(uint32_t colour)
{
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &colour);
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    sync();
}

// A round trip: the server has handled everything sent before it returns.
void ColourWindow::sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

uint32_t ScreenGrab::at(int x, int y) const
{
    const uint8_t* pixel = bgrx.data() + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
}

ScreenGrab grab_screen()
{
    xcb_connection_t* connection = connect_or_throw();
    xcb_screen_t* screen = first_screen(connection);
    ScreenGrab grab{.width = screen->width_in_pixels, .height = screen->height_in_pixels, .bgrx = {}};
    // In bands: one request may not exceed the server's maximum request length.
    constexpr int band_rows = 64;
    for (int top = 0; top < grab.height; top += band_rows) {
        const int rows = std::min(band_rows, grab.height - top);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(top),
                          static_cast<uint16_t>(grab.width), static_cast<uint16_t>(rows), ~0u),
            nullptr);
        if (reply == nullptr) {
            xcb_disconnect(connection);
            throw std::runtime_error("the screen cannot be read");
        }
        const uint8_t* data = xcb_get_image_data(reply);
        grab.bgrx.insert(grab.bgrx.end(), data, data + static_cast<size_t>(grab.width) * rows * 4);
        free(reply);
    }
    xcb_disconnect(connection);
    return grab;
}

}  // namespace vastrel::test
