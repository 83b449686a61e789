#pragma once

#include <vector>

#include "core/error.h"
#include "video/display.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {

// The monitors of $DISPLAY, primary first, learnt through one long-lived connection:
// the server tells it of every change of the screen's outputs, modes and monitors
// (RandR notifications, and the root window's ConfigureNotify that a monitor set or
// deleted by a client brings), and the list is asked for again only after one.
//
// Not thread-safe: one thread (the UI thread) owns the object.
class X11MonitorWatch {
public:
    static Result<X11MonitorWatch> open();

    // The monitors as of the last change the server reported; empty once the
    // connection is broken (the display is gone) or when the list cannot be had.
    const std::vector<MonitorInfo>& monitors();

private:
    explicit X11MonitorWatch(X11Connection connection) : connection_(std::move(connection)) {}
    // Handles every waiting event; true when one of them may have changed the list.
    bool take_changes();

    X11Connection connection_;
    std::vector<MonitorInfo> monitors_;
    bool listed_ = false;
};

}  // namespace vastrel::video
