#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "core/error.h"
#include "video/capture.h"
#include "video/wayland/portal_screencast.h"

namespace vastrel::video {

// The shared screen as a capture: a PipeWire video stream on the node the portal
// shared, over the connection it opened. The compositor sends a picture only when the
// screen changed (at most `fps` a second, as the stream asks); each one is put in the
// slot, so the video loop repeats the last picture while nothing changes. A BGRx
// picture in memory of its own is lent out as it is and its buffer goes back to the
// stream when the frame is let go; others are copied into the capture's pool as BGRX.
// With metadata cursors the pointer is drawn in here (on a copy), and a pointer move
// alone (an empty picture with cursor data) gives a new frame.
//
// The stream's first format fixes the capture's size; a later format of another size
// sets size_changed, the stream's end (the user stopped sharing, the monitor or the
// compositor went) sets closed.
//
// Waits until the first format is known, up to `format_timeout`, or until `stop`.
Result<ScreenCapture> open_pipewire_screen_stream(PortalScreenCast portal, uint32_t fps, std::stop_token stop,
                                                  std::chrono::milliseconds format_timeout = std::chrono::seconds(10));

}  // namespace vastrel::video
