#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "core/error.h"

namespace vastrel::video {

// A RandR 1.5 monitor as the server lists it.
struct X11Monitor {
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
};

struct XcbConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// One connection to an X display and its screen's root window.
class X11Connection {
public:
    // `display_name` empty: $DISPLAY.
    static Result<X11Connection> open(std::string_view display_name);

    xcb_connection_t* get() const { return connection_.get(); }
    xcb_window_t root() const { return screen_->root; }
    const xcb_screen_t& screen() const { return *screen_; }
    // A broken connection stays broken; every later request fails.
    bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

    // The screen's monitors in the server's order (needs RandR 1.5).
    Result<std::vector<X11Monitor>> monitors() const;

    // Whether the server offers an extension; queries it once.
    bool has_extension(xcb_extension_t* extension) const;

private:
    std::unique_ptr<xcb_connection_t, XcbConnectionDeleter> connection_;
    const xcb_screen_t* screen_ = nullptr;
};

// Replies of xcb are malloc'ed.
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace vastrel::video
