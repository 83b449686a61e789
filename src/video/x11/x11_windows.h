#pragma once

#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "core/error.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {

// A program's window as the X server lists it.
struct X11Window {
    xcb_window_t id = 0;
    std::string title;    // _NET_WM_NAME, else WM_NAME
    std::string program;  // WM_CLASS: instance and class, joined by a space
    bool viewable = false;  // mapped (an unmapped one is minimised or not shown yet)
};

// The programs' windows, topmost first: the root's children that carry a title or a
// program name, and where a window manager has framed them, the framed windows inside.
// Override-redirect windows (menus, tooltips, notifications) are left out.
std::vector<X11Window> list_windows(const X11Connection& connection);

// The titles of the windows shown now, for the tray's window choice, through one
// long-lived connection. Not thread-safe: one thread (the UI thread) owns the object.
class X11WindowList {
public:
    static Result<X11WindowList> open();
    // Viewable windows with a title, topmost first, each title once; empty once the
    // connection is broken.
    std::vector<std::string> titles() const;

private:
    explicit X11WindowList(X11Connection connection) : connection_(std::move(connection)) {}
    X11Connection connection_;
};

// The window `[video] window` names: the topmost viewable match, else the topmost match.
std::optional<X11Window> find_window(const X11Connection& connection, std::string_view wanted);

}  // namespace vastrel::video
