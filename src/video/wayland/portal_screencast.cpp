/*
 * Talks to the desktop portal until one screen or window is shared, then keeps what came of it:
 * the PipeWire descriptor, the node to read and a token for next time. The portal calls run in a
 * fixed order, since the later ones need the session handle from the first, and each result goes
 * into a Session as it arrives. A failure at any step drops that Session, whose destructor closes
 * what was opened so far. On success the bus connection moves from the conversation into the
 * Session, where a watch listens on it for the end of the sharing.
 */
#include "video/wayland/portal_screencast.h"

#include <unistd.h>

#include "video/wayland/portal_conversation.h"
#include "video/wayland/portal_session_watch.h"

namespace vastrel::video {
namespace {

// The desktop keeps the choice until the user revokes it, not only for this session.
constexpr uint32_t persist_until_revoked = 2;

struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

}  // namespace

// Only the last message of the chain is compared, so context added on the way up, such as the one
// open adds, does not hide the user's refusal. The chain must hold at least one message.
bool is_share_declined(const Error& error) { return error.chain().back() == share_declined_text; }

// With a cursor wanted and 5 available (hidden and metadata), 5 & 2 is 0 and 5 & 4 is 4, so
// metadata is chosen. With none wanted and 6 available, 6 & 1 is 0 and the result is empty.
std::optional<PortalCursor> choose_cursor_mode(bool want_cursor, uint32_t available)
{
    const auto offers = [available](PortalCursor mode) { return (available & static_cast<uint32_t>(mode)) != 0; };
    if (want_cursor) {
        for (PortalCursor mode : {PortalCursor::embedded, PortalCursor::metadata}) {
            if (offers(mode)) {
                return mode;
            }
        }
    }
    if (offers(PortalCursor::hidden)) {
        return PortalCursor::hidden;
    }
    return std::nullopt;
}

struct PortalScreenCast::Session {
    GObjectPtr<GDBusConnection> bus;
    // Empty until CreateSession has answered; the destructor takes that to mean there is no portal
    // session to close.
    std::string handle;
    // Owned while not negative; -1 means never opened or already taken.
    int pipewire_fd = -1;
    uint32_t node_id = 0;
    PortalCursor cursor_mode = PortalCursor::hidden;
    ShareSource source = ShareSource::monitor;
    std::optional<std::string> restore_token;
    // Goes before the bus it filters.
    std::unique_ptr<PortalSessionWatch> watch;

    // Runs before the members go, so the watch still has its filter on the bus while the
    // connection closes; the bus object itself outlives the watch because it is declared first.
    ~Session()
    {
        if (pipewire_fd >= 0) {
            close(pipewire_fd);
        }
        if (!bus) {
            return;
        }
        // Without a reply callback no answer is awaited; the portal also ends the
        // session when the connection goes.
        if (!handle.empty()) {
            g_dbus_connection_call(bus.get(), portal_name, handle.c_str(), "org.freedesktop.portal.Session", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            // The Close call is only queued so far, and closing the connection does not promise to
            // send what is queued.
            g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        }
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }
};

Result<PortalScreenCast> PortalScreenCast::open(const ScreenCastRequest& request, std::stop_token stop)
{
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // A stop requested before this point runs the callback at once, so the first wait already
    // finds the cancellable cancelled. Declared after the cancellable, the callback is gone before
    // the pointer it uses.
    std::stop_callback cancel_on_stop(stop, [raw = cancellable.get()] { g_cancellable_cancel(raw); });
    std::unique_ptr<GMainContext, GMainContextDeleter> context(g_main_context_new());
    // Signals are delivered to the context that is the thread's default at subscription.
    g_main_context_push_thread_default(context.get());
    // Pops on each way out of open. As it is declared after `context`, the pop comes before the
    // context's reference is dropped.
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop{context.get()};

    auto bus = connect_session_bus(cancellable.get());
    if (!bus) {
        return std::unexpected(std::move(bus).error());
    }

    // Made before the conversation, so that a handle from CreateSession survives a later failure
    // and the destructor can close that session.
    auto session = std::make_unique<Session>();
    PortalConversation conversation(std::move(*bus), context.get(), cancellable.get(), request.answer_timeout);
    // Kept in a lambda so that its early returns all lead to the same drain and hand-over of the
    // bus below.
    auto talk = [&]() -> Result<> {
        auto available = conversation.screencast_property("AvailableCursorModes");
        if (!available) {
            return std::unexpected(std::move(available).error());
        }
        const std::optional<PortalCursor> cursor = choose_cursor_mode(request.cursor, *available);
        // With no usable mode the request leaves out cursor_mode, and the session counts as one
        // without a pointer.
        session->cursor_mode = cursor.value_or(PortalCursor::hidden);
        session->source = request.source;
        if (request.source == ShareSource::window) {
            // Asked for all the same, the portal would refuse the whole request.
            auto types = conversation.screencast_property("AvailableSourceTypes");
            if (!types) {
                return std::unexpected(std::move(types).error());
            }
            if ((*types & static_cast<uint32_t>(ShareSource::window)) == 0) {
                return fail("the desktop offers no window sharing; [video] window = \"\" records a screen");
            }
        }

        auto created = conversation.request("CreateSession", [](const char* token) {
            // The one token names both the Request object and the session.
            return g_variant_new("(@a{sv})", options_with_token(token, [token](GVariantBuilder& options) {
                                     g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                                           g_variant_new_string(token));
                                 }));
        });
        if (!created) {
            return std::unexpected(std::move(created).error());
        }
        auto handle = lookup_text(created->get(), "session_handle");
        if (!handle) {
            return fail("CreateSession: the desktop portal named no session");
        }
        session->handle = *handle;

        auto selected = conversation.request("SelectSources", [&](const char* token) {
            return g_variant_new("(o@a{sv})", session->handle.c_str(),
                                 options_with_token(token, [&](GVariantBuilder& options) {
                                     // The enum's value is also the portal's bit, so exactly one
                                     // source type is asked for.
                                     g_variant_builder_add(&options, "{sv}", "types",
                                                           g_variant_new_uint32(static_cast<uint32_t>(request.source)));
                                     g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
                                     if (cursor) {
                                         g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                                               g_variant_new_uint32(static_cast<uint32_t>(*cursor)));
                                     }
                                     g_variant_builder_add(&options, "{sv}", "persist_mode",
                                                           g_variant_new_uint32(persist_until_revoked));
                                     if (request.restore_token) {
                                         g_variant_builder_add(&options, "{sv}", "restore_token",
                                                               g_variant_new_string(request.restore_token->c_str()));
                                     }
                                 }));
        });
        if (!selected) {
            return std::unexpected(std::move(selected).error());
        }

        // The chooser may stay open as long as the user likes.
        auto started = conversation.request(
            "Start",
            [&](const char* token) {
                return g_variant_new("(os@a{sv})", session->handle.c_str(), "", options_with_token(token));
            },
            true);
        if (!started) {
            return std::unexpected(std::move(started).error());
        }
        // Stays empty when the desktop gave no token; the token sent with the request is not
        // carried over.
        session->restore_token = lookup_text(started->get(), "restore_token");
        // The lookup gives null for a missing key and also for a value of another type, so both
        // end in the same error as an empty list.
        GVariantPtr streams(g_variant_lookup_value(started->get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
        if (!streams || g_variant_n_children(streams.get()) == 0) {
            return fail("Start: the desktop portal shared no screen");
        }
        // The stream's size comes with its PipeWire format, which also tells of changes.
        g_variant_get_child(streams.get(), 0, "(u@a{sv})", &session->node_id, nullptr);

        auto fd = conversation.open_pipewire_remote(session->handle);
        if (!fd) {
            return std::unexpected(std::move(fd).error());
        }
        session->pipewire_fd = *fd;
        return {};
    };
    auto talked = talk();
    // Comes while the context still exists and is the thread's default, and before the bus leaves
    // the conversation.
    conversation.drain();
    // Done after a failure too: without a bus the Session's destructor would return before it
    // sends Close.
    session->bus = conversation.release_bus();
    if (!talked) {
        // The session (if one was made) is closed as `session` goes.
        return std::unexpected(std::move(talked).error().context("screen sharing through the desktop portal"));
    }
    // Without it the node's removal is still seen (PipeWireNodeWatch).
    session->watch = PortalSessionWatch::start(session->bus.get(), session->handle);
    return PortalScreenCast(std::move(session));
}

// These members are defined where Session is complete, because deleting through the unique_ptr
// needs its full definition. Assigning over an object ends the session it held.
PortalScreenCast::PortalScreenCast(std::unique_ptr<Session> session) : session_(std::move(session)) {}
PortalScreenCast::PortalScreenCast(PortalScreenCast&&) noexcept = default;
PortalScreenCast& PortalScreenCast::operator=(PortalScreenCast&&) noexcept = default;
PortalScreenCast::~PortalScreenCast() = default;

// No bus and no watch are set: session_closed stays false, and the destructor has only the
// descriptor to close.
PortalScreenCast PortalScreenCast::from_pipewire_remote(int pipewire_fd, uint32_t node_id, PortalCursor cursor_mode,
                                                        ShareSource source)
{
    auto session = std::make_unique<Session>();
    session->pipewire_fd = pipewire_fd;
    session->node_id = node_id;
    session->cursor_mode = cursor_mode;
    session->source = source;
    return PortalScreenCast(std::move(session));
}

// Leaving -1 behind keeps the destructor from closing a descriptor that the caller now owns. Like
// the accessors below, it needs an object that was not moved from.
int PortalScreenCast::take_pipewire_fd() { return std::exchange(session_->pipewire_fd, -1); }
uint32_t PortalScreenCast::node_id() const { return session_->node_id; }
// Without a watch this is false, which then means not known to be closed.
bool PortalScreenCast::session_closed() const { return session_->watch && session_->watch->closed(); }
PortalCursor PortalScreenCast::cursor_mode() const { return session_->cursor_mode; }
ShareSource PortalScreenCast::source() const { return session_->source; }
const std::optional<std::string>& PortalScreenCast::restore_token() const { return session_->restore_token; }

}  // namespace vastrel::video
