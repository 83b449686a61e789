#include "video/x11/x11_windows.h"

#include <algorithm>
#include <ranges>

#include "video/window_match.h"

namespace vastrel::video {
namespace {

xcb_atom_t intern(const X11Connection& connection, std::string_view name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

std::string property_text(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// WM_CLASS holds instance and class, each ending in NUL.
std::string program_name(std::string wm_class)
{
    while (!wm_class.empty() && wm_class.back() == '\0') {
        wm_class.pop_back();
    }
    std::ranges::replace(wm_class, '\0', ' ');
    return wm_class;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t parent)
{
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    return {first, first + xcb_query_tree_children_length(tree.get())};
}

struct Atoms {
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

// The window's names and state; none for a window without a title or program name, or
// one that is override-redirect or input-only. The requests go out together.
std::optional<X11Window> describe(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms)
{
    const auto attributes_cookie = xcb_get_window_attributes(c, window);
    const auto net_name_cookie = xcb_get_property(c, 0, window, atoms.net_wm_name, atoms.utf8_string, 0, 1024);
    const auto name_cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    const auto class_cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
    X11Window found{.id = window, .title = property_text(c, net_name_cookie), .program = {}, .viewable = false};
    const std::string plain_title = property_text(c, name_cookie);
    found.program = program_name(property_text(c, class_cookie));
    if (found.title.empty()) {
        found.title = plain_title;
    }
    if (!attributes || attributes->override_redirect || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY ||
        (found.title.empty() && found.program.empty())) {
        return std::nullopt;
    }
    found.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    return found;
}

}  // namespace

std::vector<X11Window> list_windows(const X11Connection& connection)
{
    xcb_connection_t* c = connection.get();
    const Atoms atoms{intern(connection, "_NET_WM_NAME"), intern(connection, "UTF8_STRING")};
    std::vector<X11Window> windows;
    // The root's children come bottom first.
    for (const xcb_window_t top : std::views::reverse(children(c, connection.root()))) {
        if (auto window = describe(c, top, atoms)) {
            windows.push_back(std::move(*window));
            continue;
        }
        // A window manager's frame: the program's window is inside.
        for (const xcb_window_t inner : std::views::reverse(children(c, top))) {
            if (auto window = describe(c, inner, atoms)) {
                windows.push_back(std::move(*window));
            }
        }
    }
    return windows;
}

Result<X11WindowList> X11WindowList::open()
{
    auto connection = X11Connection::open({});
    if (!connection) {
        return std::unexpected(std::move(connection).error());
    }
    return X11WindowList(std::move(*connection));
}

std::vector<std::string> X11WindowList::titles() const
{
    std::vector<std::string> titles;
    if (connection_.broken()) {
        return titles;
    }
    for (const X11Window& window : list_windows(connection_)) {
        if (window.viewable && !window.title.empty() && std::ranges::find(titles, window.title) == titles.end()) {
            titles.push_back(window.title);
        }
    }
    return titles;
}

std::optional<X11Window> find_window(const X11Connection& connection, std::string_view wanted)
{
    const auto windows = list_windows(connection);
    const auto matches = [&](const X11Window& window) { return window_matches(wanted, window.title, window.program); };
    const auto viewable = std::ranges::find_if(windows, [&](const X11Window& w) { return w.viewable && matches(w); });
    if (viewable != windows.end()) {
        return *viewable;
    }
    const auto any = std::ranges::find_if(windows, matches);
    return any != windows.end() ? std::optional(*any) : std::nullopt;
}

}  // namespace vastrel::video
