#include "x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vastrel::video::testing {

std::optional<XServer> XServer::start(const std::vector<std::string>& command)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    // Only the write end goes to the server; the read end sees the end of the pipe as
    // soon as the server is gone, so a server that fails to start is noticed at once.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> full = command;
    // Without -noreset the server resets when its last client leaves, and a client that
    // connects just then is refused.
    full.insert(full.begin() + 1, {"-displayfd", std::to_string(fds[1]), "-noreset"});
    XServer server;
    server.server_ = std::make_unique<test::Child>(full);
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        return std::nullopt;
    }
    server.display_ = ":" + number;
    return server;
}

XServer::XServer(XServer&& other) noexcept = default;

void XServer::kill_now()
{
    if (server_) {
        server_->kill(SIGKILL);
        server_->wait();
        server_.reset();
    }
}

XServer::~XServer()
{
    if (server_) {
        server_->terminate();
    }
}

std::optional<Painter> Painter::connect(const std::string& display, int x, int y, int width, int height)
{
    Painter painter;
    painter.connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(painter.connection_)) {
        xcb_disconnect(painter.connection_);
        return std::nullopt;
    }
    xcb_connection_t* c = painter.connection_;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    painter.root_ = screen->root;
    painter.width_ = width;
    painter.height_ = height;
    painter.window_ = xcb_generate_id(c);
    const uint32_t values[] = {0, 1};  // black background, override-redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, painter.window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, painter.window_);
    painter.gc_ = xcb_generate_id(c);
    xcb_create_gc(c, painter.gc_, painter.window_, 0, nullptr);
    painter.sync();
    return painter;
}

Painter::Painter(Painter&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), window_(other.window_), box_(other.box_),
      gc_(other.gc_), root_(other.root_), width_(other.width_), height_(other.height_)
{
}

Painter::~Painter()
{
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

void Painter::sync()
{
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void Painter::show(const std::vector<uint8_t>& bgrx)
{
    // Other clients of the test desktop (a tray host) may have come up above.
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // In bands, to stay below the request size limit.
    constexpr int band_rows = 32;
    for (int y = 0; y < height_; y += band_rows) {
        const int rows = std::min(band_rows, height_ - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<uint16_t>(width_),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, 24,
                      static_cast<uint32_t>(rows * width_ * 4), &bgrx[static_cast<size_t>(y) * width_ * 4]);
    }
    sync();
}

void Painter::show_box(int x, int y, int size, uint32_t rgb)
{
    if (box_ == 0) {
        box_ = xcb_generate_id(connection_);
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, box_, window_, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(size), static_cast<uint16_t>(size), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, box_);
    } else {
        const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(connection_, box_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    }
    sync();
}

void Painter::move_pointer(int root_x, int root_y)
{
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(root_x),
                     static_cast<int16_t>(root_y));
    sync();
}

}  // namespace vastrel::video::testing
