/*
 * Builds the list of program windows by walking the window tree two levels down from the root, and
 * picks windows from it by title or program. Requests go out in batches and their replies are
 * collected afterwards, so Questions carries the cookies from ask to answer. A top-level window
 * that answer turns down is treated as a possible frame, and its children are asked in its place.
 * Both titles and find_window start from list_windows and rely on its topmost-first order.
 */
#include "video/x11/x11_windows.h"

#include <algorithm>
#include <ranges>

#include "core/utf8.h"
#include "video/window_match.h"

namespace vastrel::video {
namespace {

// The 0 (only_if_exists) lets the server create a missing atom, so NONE means that the request
// itself failed. Each call waits for its own round trip.
xcb_atom_t intern(const X11Connection& connection, std::string_view name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// ICCCM's STRING type is Latin-1.
std::string latin1_as_utf8(std::string_view latin1)
{
    std::string utf8;
    for (const char byte : latin1) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            utf8.push_back(byte);
        } else {
            // Codes 0x80 to 0xFF take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return utf8;
}

// The property's text in UTF-8: STRING is converted from Latin-1; anything else (UTF-8,
// or COMPOUND_TEXT, which is left undecoded) is kept with its invalid bytes replaced, as
// the menu and the configuration file take only valid UTF-8.
std::string property_text(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // The server answers for an absent property with format 0, so it gives empty text just as a
    // failed request does.
    if (!reply || reply->format != 8) {
        return {};
    }
    // The value has no terminating NUL, so its length must come from the reply. The view borrows
    // the reply's memory and must not outlive it.
    const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    return reply->type == XCB_ATOM_STRING ? latin1_as_utf8(bytes) : lossy_utf8(bytes);
}

// WM_CLASS holds instance and class, each ending in NUL.
std::string program_name(std::string wm_class)
{
    // The trailing NULs go first, so that only the one between the two parts turns into a space:
    // term, NUL, Term, NUL becomes "term Term".
    while (!wm_class.empty() && wm_class.back() == '\0') {
        wm_class.pop_back();
    }
    std::ranges::replace(wm_class, '\0', ' ');
    return wm_class;
}

struct Atoms {
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

// The questions about one window, asked together with those about the others so that
// a list costs a few round trips, not several per window.
struct Questions {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t net_name;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t wm_class;
};

Questions ask(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms)
{
    // Nothing waits here: the cookies are redeemed in answer. Property lengths count 32-bit units,
    // so 1024 cuts a text at 4096 bytes.
    return {window, xcb_get_window_attributes(c, window),
            xcb_get_property(c, 0, window, atoms.net_wm_name, atoms.utf8_string, 0, 1024),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024)};
}

// The window's names and state; none for a window without a title or program name, or
// one that is override-redirect or input-only.
std::optional<X11Window> answer(xcb_connection_t* c, const Questions& questions)
{
    // All four replies are fetched before any of them is judged, because a reply that is never
    // collected stays queued in the connection.
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, questions.attributes, nullptr));
    std::string title = property_text(c, questions.net_name);
    const std::string plain_title = property_text(c, questions.name);
    const std::string program = program_name(property_text(c, questions.wm_class));
    if (title.empty()) {
        title = plain_title;
    }
    // A window destroyed since it was listed has no attributes reply and is dropped here.
    if (!attributes || attributes->override_redirect || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY ||
        (title.empty() && program.empty())) {
        return std::nullopt;
    }
    return X11Window{.id = questions.window,
                     .title = std::move(title),
                     .program = program,
                     .viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE};
}

// The children of each parent, bottom first, asked together.
std::vector<std::vector<xcb_window_t>> children_of(xcb_connection_t* c, const std::vector<xcb_window_t>& parents)
{
    // All queries are sent before the first reply is awaited. The result has one entry per parent
    // in the same order, an empty one where a query failed, so callers may take front() or index
    // it by parent.
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (const xcb_window_t parent : parents) {
        cookies.push_back(xcb_query_tree(c, parent));
    }
    std::vector<std::vector<xcb_window_t>> children;
    for (const auto cookie : cookies) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
        const xcb_window_t* first = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        children.emplace_back(first, first + (tree ? xcb_query_tree_children_length(tree.get()) : 0));
    }
    return children;
}

}  // namespace

std::vector<X11Window> list_windows(const X11Connection& connection)
{
    xcb_connection_t* c = connection.get();
    const Atoms atoms{intern(connection, "_NET_WM_NAME"), intern(connection, "UTF8_STRING")};
    // Topmost first: the root's children come bottom first.
    std::vector<xcb_window_t> tops = children_of(c, {connection.root()}).front();
    std::ranges::reverse(tops);
    std::vector<Questions> questions;
    for (const xcb_window_t top : tops) {
        questions.push_back(ask(c, top, atoms));
    }
    std::vector<std::optional<X11Window>> described;
    std::vector<xcb_window_t> frames;
    for (const Questions& asked : questions) {
        described.push_back(answer(c, asked));
        if (!described.back()) {
            // The frames are gathered in the order of the empty entries in described; the merge at
            // the end depends on that.
            frames.push_back(asked.window);
        }
    }
    // A window manager's frame: the program's window is inside.
    const auto inner = children_of(c, frames);
    std::vector<std::vector<Questions>> inner_questions;
    for (const auto& windows : inner) {
        auto& asked = inner_questions.emplace_back();
        // Children also come bottom first, so they are reversed like the top-level windows.
        for (const xcb_window_t window : std::views::reverse(windows)) {
            asked.push_back(ask(c, window, atoms));
        }
    }
    std::vector<X11Window> windows;
    size_t frame = 0;
    for (auto& top : described) {
        if (top) {
            windows.push_back(std::move(*top));
            continue;
        }
        // The index moves on only at an empty entry: for window, none, window, none, the two gaps
        // take inner_questions 0 and 1. The inner windows thus stand where their frame stood in
        // the stacking order.
        for (const Questions& asked : inner_questions[frame++]) {
            if (auto window = answer(c, asked)) {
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
        // The search through the titles already taken keeps the first of several equal ones, which
        // is the topmost.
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
    // A minimised match that comes earlier in the list loses to a viewable one further down. Both
    // searches use the same snapshot, so no window can change state between them.
    const auto viewable = std::ranges::find_if(windows, [&](const X11Window& w) { return w.viewable && matches(w); });
    if (viewable != windows.end()) {
        return *viewable;
    }
    const auto any = std::ranges::find_if(windows, matches);
    return any != windows.end() ? std::optional(*any) : std::nullopt;
}

}  // namespace vastrel::video
