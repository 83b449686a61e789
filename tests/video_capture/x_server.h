#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "support/process.h"

// Test helpers around real X servers: private servers started for one test, and a
// client that draws known pictures.
namespace vastrel::video::testing {

// A private X server (Xvfb or Xvnc) on a display number the server picks itself.
class XServer {
public:
    // `program` and its arguments, without the display (it is chosen through -displayfd).
    static std::optional<XServer> start(const std::vector<std::string>& command);
    XServer(XServer&& other) noexcept;
    XServer& operator=(XServer&&) = delete;
    ~XServer();

    const std::string& display() const { return display_; }
    void kill_now();

private:
    XServer() = default;
    std::unique_ptr<test::Child> server_;
    std::string display_;
};

// A client that shows pictures on the screen in a window that covers a given rectangle
// of the root window, drawn without a window manager.
class Painter {
public:
    static std::optional<Painter> connect(const std::string& display, int x, int y, int width, int height);
    Painter(Painter&& other) noexcept;
    Painter& operator=(Painter&&) = delete;
    ~Painter();

    // BGRX pixels, width x height of the window, drawn at once; returns after the server
    // has processed them.
    void show(const std::vector<uint8_t>& bgrx);
    // A small solid window on top of the picture, moved to (x, y) in window coordinates.
    void show_box(int x, int y, int size, uint32_t rgb);
    void move_pointer(int root_x, int root_y);
    void sync();

private:
    Painter() = default;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_window_t box_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_window_t root_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// A picture of the given size, made by a function of the position: 0xRRGGBB.
template <typename F>
std::vector<uint8_t> make_picture(int width, int height, F colour)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, y);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = rgb & 0xff;
            p[1] = (rgb >> 8) & 0xff;
            p[2] = (rgb >> 16) & 0xff;
            p[3] = 0;
        }
    }
    return pixels;
}

}  // namespace vastrel::video::testing
