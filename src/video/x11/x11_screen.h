#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {

// What the capture needs to know of the X screen before and while it grabs: that its
// pixels come as BGRX, its size now, and whether a monitor lies wholly within it.

// The screen must hand out 32-bit little-endian pixels (depth 24 or 32): BGRX in memory.
Result<> check_pixel_format(const X11Connection& connection);

struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The root window's size now (the connection set-up's copy is stale after a resize).
std::optional<ScreenSize> screen_size(const X11Connection& connection);

// Grabs of a rectangle that reaches past the root window fail as a whole.
bool on_screen(const X11Monitor& monitor, const ScreenSize& screen);

}  // namespace vastrel::video
