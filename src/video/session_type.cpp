/*
 * Decides between Wayland and X11 from two environment strings; only session_type_from_environment
 * reads the environment itself.
 */
#include "video/session_type.h"

#include <cstdlib>

namespace vastrel::video {

SessionType session_type(const char* xdg_session_type, const char* wayland_display)
{
    if (xdg_session_type != nullptr && std::string_view(xdg_session_type) == "wayland") {
        return SessionType::wayland;
    }
    // A session type of "x11" does not settle it: with WAYLAND_DISPLAY "wayland-0" the answer is
    // still Wayland.
    if (wayland_display != nullptr && *wayland_display != '\0') {
        return SessionType::wayland;
    }
    return SessionType::x11;
}

SessionType session_type_from_environment()
{
    return session_type(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

std::string_view session_type_name(SessionType type)
{
    return type == SessionType::wayland ? "Wayland" : "X11";
}

}  // namespace vastrel::video
