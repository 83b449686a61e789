/*
 * Opens the X connection and lists the monitors of its screen. open succeeds only once the server
 * has accepted the connection and the requested screen was found, so root and screen have a valid
 * screen to read afterwards. monitors works through the RandR extension check, version agreement,
 * monitor list and atom names in that order, and a failed step returns an error rather than a
 * partial list.
 */
#include "video/x11/x11_display.h"

#include <cstdlib>

#include <xcb/randr.h>

namespace vastrel::video {

Result<X11Connection> X11Connection::open(std::string_view display_name)
{
    // A string_view need not end in a NUL, which xcb_connect requires. A null name makes it use
    // $DISPLAY.
    const std::string name(display_name);
    int screen_number = 0;
    X11Connection result;
    result.connection_.reset(xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number));
    // xcb_connect returns a connection object even on failure, so the error state is tested rather
    // than the pointer.
    if (result.broken()) {
        const char* env = std::getenv("DISPLAY");
        const std::string shown = !name.empty() ? name : (env != nullptr ? env : "");
        return fail("cannot connect to the X display \"{}\"", shown);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result.get()));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return fail("the X display has no screen {}", screen_number);
    }
    // Points into setup data owned by the connection. Moving the X11Connection moves only the
    // owning pointer, so this stays valid.
    result.screen_ = screens.data;
    return result;
}

bool X11Connection::has_extension(xcb_extension_t* extension) const
{
    // xcb caches and owns this reply: it must not be freed, so it is not wrapped in XcbReply.
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(get(), extension);
    return reply != nullptr && reply->present != 0;
}

Result<std::vector<X11Monitor>> X11Connection::monitors() const
{
    if (!has_extension(&xcb_randr_id)) {
        return fail("the X server has no RandR extension");
    }
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(get(), xcb_randr_query_version(get(), 1, 5), nullptr));
    if (!version) {
        return fail("RandR version query failed");
    }
    if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        return fail("the X server has RandR {}.{}, monitors need 1.5", version->major_version, version->minor_version);
    }
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(get(), xcb_randr_get_monitors(get(), root(), 1), nullptr));
    if (!reply) {
        return fail("RandR monitor query failed");
    }
    std::vector<X11Monitor> monitors;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        monitors.push_back(X11Monitor{.name = {},
                                      .x = info.x,
                                      .y = info.y,
                                      .width = info.width,
                                      .height = info.height,
                                      .primary = info.primary != 0});
        // Only sends the request; the loop below collects the replies in the same order, so the
        // names cost about one round trip together instead of one per monitor.
        names.push_back(xcb_get_atom_name(get(), info.name));
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(get(), names[i], nullptr));
        if (!name) {
            return fail("the name of RandR monitor {} is unknown", i);
        }
        // The name in the reply is not NUL-terminated, so its length is passed along.
        monitors[i].name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return monitors;
}

}  // namespace vastrel::video
