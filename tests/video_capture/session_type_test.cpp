/*
 * Checks how the session type follows from two strings that are passed in as arguments, so the
 * cases do not depend on the desktop running the test.
 */
#include <gtest/gtest.h>

#include "video/session_type.h"

namespace vastrel::video {
namespace {

struct SessionCase {
    const char* xdg_session_type;
    const char* wayland_display;
    SessionType expected;
};

TEST(SessionType, WaylandWinsOverXWaylandsDisplay)
{
    // Either sign of Wayland is enough. A null, an empty display name and "tty" do not count as
    // one.
    const SessionCase cases[] = {
        {nullptr, nullptr, SessionType::x11},
        {"x11", nullptr, SessionType::x11},
        {"tty", "", SessionType::x11},
        {"wayland", nullptr, SessionType::wayland},
        {nullptr, "wayland-0", SessionType::wayland},
        {"x11", "wayland-0", SessionType::wayland},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_type(c.xdg_session_type, c.wayland_display), c.expected)
            << (c.xdg_session_type ? c.xdg_session_type : "(unset)") << " / "
            << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

}  // namespace
}  // namespace vastrel::video
