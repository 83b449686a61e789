#pragma once

#include <string_view>

namespace vastrel::video {

// The kind of desktop session the program runs in. On Wayland an X11 client sees only
// other X11 clients (XWayland's root window is not the screen), so screen capture and
// global hotkeys go through the desktop portal instead.
enum class SessionType { x11, wayland };

// Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set, even where
// DISPLAY is set too; X11 otherwise. Null arguments mean unset.
SessionType session_type(const char* xdg_session_type, const char* wayland_display);

// The same, from this process's environment.
SessionType session_type_from_environment();

std::string_view session_type_name(SessionType type);

}  // namespace vastrel::video
