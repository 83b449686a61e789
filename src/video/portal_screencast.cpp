/*
 * Talks to the desktop portal over D-Bus until one monitor is shared, and keeps what PipeWire
 * needs to read it. PortalScreenCast::open runs the steps in a fixed order on the calling thread:
 * cursor modes, CreateSession, SelectSources, Start, OpenPipeWireRemote; the later ones need the
 * session handle that CreateSession answers. Conversation makes the blocking calls and turns the
 * portal's Response signals into return values, with a private main context and a cancellable
 * driven by the stop token. The results gather in a Session, whose destructor gives back whatever
 * had been obtained, also when a step fails halfway.
 */
#include "video/portal_screencast.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <functional>
#include <list>

#include <fmt/format.h>

namespace vastrel::video {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* screencast_interface = "org.freedesktop.portal.ScreenCast";
// Sent as the `types` bit mask of SelectSources, so the chooser offers monitors and no windows.
constexpr uint32_t monitor_source = 1;
// The desktop keeps the choice until the user revokes it, not only for this session.
constexpr uint32_t persist_until_revoked = 2;
// Response codes: 0 is success, 1 means the user dismissed the request, and anything else is
// reported as a refusal.
constexpr uint32_t response_cancelled = 1;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Expects a full reference, not a floating one: wrapping a fresh g_variant_new result and also
// passing it to a call would release it twice.
struct GVariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Destroys before dropping the reference, because an attached source is also held by its context.
// With the unref alone it would stay attached and could still fire into a local variable that is
// gone.
struct GSourceDeleter {
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

// A D-Bus error as the log shows it: the portal's error name says more than its text.
std::string describe(const GError* error)
{
    if (error == nullptr) {
        return "unknown error";
    }
    // GDBus puts the remote error's name at the front of the message, so the message alone carries
    // both. It is copied into the string and may outlive the error.
    return error->message;
}

// False for a null error too, as g_error_matches accepts one.
bool is_cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// What one Request object answered.
struct Response {
    bool answered = false;
    // Overwritten by the signal; the non-zero start keeps an unanswered request from looking like
    // success.
    uint32_t code = 2;
    GVariantPtr results;
};

// Called from g_main_context_iteration in wait_for_answer or drain, so on the same thread that
// reads the Response; no lock is needed.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data)
{
    auto* response = static_cast<Response*>(data);
    // A signal of another shape is ignored and the request keeps waiting for its timeout or a
    // cancel.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        return;
    }
    GVariant* results = nullptr;
    // The "@" hands out a new reference to the dictionary, which `results` takes over below.
    g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
    response->results.reset(results);
    response->answered = true;
}

// Fires once and removes its source. The bool behind `data` has to outlive that source.
gboolean set_flag(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Has nothing to do itself: being dispatched makes the blocking iteration in wait_for_answer
// return, and the loop there then sees the cancelled state.
gboolean wake_only(GCancellable*, gpointer) { return G_SOURCE_CONTINUE; }

// The conversation's state on the calling thread: its bus connection, its main
// context (where the Response signals are delivered) and its cancel switch.
class Conversation {
public:
    // Takes over the bus but borrows the context and the cancellable, which must outlive this
    // object. The bus must be a message bus connection, as another kind has no unique name to
    // read.
    Conversation(GObjectPtr<GDBusConnection> bus, GMainContext* context, GCancellable* cancellable,
                 std::chrono::milliseconds timeout)
        : bus_(std::move(bus)), context_(context), cancellable_(cancellable), timeout_(timeout)
    {
        // Request paths hold the caller's unique name without the colon, dots as "_".
        std::string name = g_dbus_connection_get_unique_name(bus_.get());
        // For example ":1.42" becomes "1.42" here and "1_42" after the replacement.
        if (name.starts_with(':')) {
            name.erase(0, 1);
        }
        std::ranges::replace(name, '.', '_');
        sender_ = std::move(name);
    }

    GDBusConnection* bus() const { return bus_.get(); }
    // Leaves bus_ null, so no request may follow.
    GObjectPtr<GDBusConnection> release_bus() { return std::move(bus_); }
    int timeout_ms() const { return static_cast<int>(timeout_.count()); }

    // Reads a property of the ScreenCast interface; this is also where a missing portal
    // or a portal without screen sharing shows.
    Result<uint32_t> screencast_property(const char* name)
    {
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_sync(
            bus(), portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", screencast_interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            timeout_ms(), cancellable_, &raw_error));
        GErrorPtr error(raw_error);
        if (!reply) {
            if (is_cancelled(error.get())) {
                return fail("stopped");
            }
            // The cases are told apart because they mean different things to the user: nobody owns
            // the portal's name, the portal is there but silent, or it answered that it lacks the
            // interface or property.
            if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
                return fail("no desktop portal is running (org.freedesktop.portal.Desktop is not on the session bus)");
            }
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)) {
                return fail("the desktop portal did not answer within {} s", timeout_.count() / 1000);
            }
            return fail("the desktop portal offers no screen sharing (org.freedesktop.portal.ScreenCast): {}",
                        describe(error.get()));
        }
        // The reply is a tuple around a variant around the value, so two layers come off: (<uint32
        // 7>,) gives <uint32 7>, then 7.
        GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
        GVariantPtr value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
            return fail("the desktop portal's {} is not a number", name);
        }
        return g_variant_get_uint32(value.get());
    }

    // Calls a ScreenCast method that answers through a Request object and waits for
    // the answer: up to the timeout, or as long as it takes when `no_answer_limit`.
    // `arguments` makes the call's arguments for the given handle_token.
    Result<GVariantPtr> request(const char* method, const std::function<GVariant*(const char*)>& arguments,
                                bool no_answer_limit = false)
    {
        // The counter makes the path unique within this connection, so a late answer to an earlier
        // request cannot be taken for this one. With sender "1_42" the first path ends in
        // "/request/1_42/vastrel1".
        const std::string token = fmt::format("vastrel{}", ++requests_);
        const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_, token);
        // Subscribed before the call, so that an answer sent at once is not missed.
        Response& response = responses_.emplace_back();
        // The pointer to the response stays good while later requests are added, since a std::list
        // does not move its elements. The signal goes to the context that is the thread's default
        // at this moment, which must be context_.
        const guint subscription =
            g_dbus_connection_signal_subscribe(bus(), portal_name, "org.freedesktop.portal.Request", "Response",
                                               path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                               &response, nullptr);
        auto answer = wait_for_answer(method, arguments(token.c_str()), response, no_answer_limit);
        // Stops further signals, but one already queued in the context can still run on_response;
        // drain deals with those.
        g_dbus_connection_signal_unsubscribe(bus(), subscription);
        return answer;
    }

    // OpenPipeWireRemote: the only call that answers directly, with a file descriptor.
    Result<int> open_pipewire_remote(const std::string& session_handle)
    {
        GError* raw_error = nullptr;
        GUnixFDList* raw_fds = nullptr;
        GVariantBuilder options;
        // Stays empty. The "a{sv}" in the call's format consumes the builder, so it needs no
        // clearing here.
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
            bus(), portal_name, portal_path, screencast_interface, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", session_handle.c_str(), &options), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr, &raw_fds, cancellable_, &raw_error));
        GErrorPtr error(raw_error);
        GObjectPtr<GUnixFDList> fds(raw_fds);
        if (!reply) {
            return fail("OpenPipeWireRemote: {}", is_cancelled(error.get()) ? "stopped" : describe(error.get()));
        }
        // The "h" in the reply is an index into the descriptor list sent beside it, not a
        // descriptor, hence the range check before use.
        gint32 index = -1;
        g_variant_get(reply.get(), "(h)", &index);
        if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get())) {
            return fail("OpenPipeWireRemote gave no file descriptor");
        }
        // Gives a duplicate that the caller must close; the list closes its own copy when `fds`
        // goes.
        const int fd = g_unix_fd_list_get(fds.get(), index, &raw_error);
        error.reset(raw_error);
        if (fd < 0) {
            return fail("OpenPipeWireRemote: {}", describe(error.get()));
        }
        return fd;
    }

    // Lets queued deliveries to this context run out before it goes.
    void drain()
    {
        // Does not block: it returns once no source is ready. Must run while both responses_ and
        // the context are alive.
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

private:
    // Works in two stages: the method's reply merely says that the request was accepted, and the
    // outcome follows as a Response signal. The caller must have subscribed to that signal
    // already. `arguments` may be floating; the call consumes it.
    Result<GVariantPtr> wait_for_answer(const char* method, GVariant* arguments, Response& response,
                                        bool no_answer_limit)
    {
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_sync(bus(), portal_name, portal_path, screencast_interface, method,
                                                      arguments, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                      timeout_ms(), cancellable_, &raw_error));
        GErrorPtr error(raw_error);
        if (!reply) {
            if (is_cancelled(error.get())) {
                return fail("{}: stopped", method);
            }
            return fail("{}: {}", method, describe(error.get()));
        }
        // Declared before the timer so that it is destroyed after it.
        bool timed_out = false;
        GSourcePtr timer;
        // The clock starts after the call has returned, so call and answer have the full timeout
        // each: with 30 s, a request can take up to about 60 s before it fails.
        if (!no_answer_limit) {
            timer.reset(g_timeout_source_new(static_cast<guint>(timeout_ms())));
            g_source_set_callback(timer.get(), set_flag, &timed_out, nullptr);
            g_source_attach(timer.get(), context_);
        }
        // The stop may come from another thread while this one sleeps in the iteration; this
        // source wakes it. If the cancel came earlier, the loop is not entered at all.
        GSourcePtr cancel_wake(g_cancellable_source_new(cancellable_));
        g_source_set_callback(cancel_wake.get(), G_SOURCE_FUNC(wake_only), nullptr, nullptr);
        g_source_attach(cancel_wake.get(), context_);
        // A signal that arrived during the call above sits queued in the context, and iterating
        // here delivers it.
        while (!response.answered && !timed_out && !g_cancellable_is_cancelled(cancellable_)) {
            g_main_context_iteration(context_, TRUE);
        }
        // Looks at the answer first, so one that arrives together with the timeout or a stop still
        // counts.
        if (!response.answered) {
            if (timed_out) {
                return fail("{}: the desktop portal did not answer within {} s", method, timeout_.count() / 1000);
            }
            return fail("{}: stopped", method);
        }
        // Fails with the bare text, without the method's name, because is_share_declined compares
        // it for equality.
        if (response.code == response_cancelled) {
            return fail("{}", share_declined_text);
        }
        if (response.code != 0) {
            return fail("{}: the desktop portal refused (response {})", method, response.code);
        }
        // Not null here, since on_response stores the results before it sets `answered`.
        return std::move(response.results);
    }

    GObjectPtr<GDBusConnection> bus_;
    // Borrowed, like the cancellable; open owns both.
    GMainContext* context_;
    GCancellable* cancellable_;
    // Applies to each call and each limited wait separately, not to the conversation as a whole.
    std::chrono::milliseconds timeout_;
    std::string sender_;
    uint64_t requests_ = 0;
    // Kept until the conversation ends: a delivery already queued still points here.
    std::list<Response> responses_;
};

// Builds the options dictionary as a floating variant for the enclosing g_variant_new to consume.
// The token must be the one request passed in, because the path it listens on is made from it.
// `more` adds entries before the dictionary is closed.
GVariant* options_with_token(const char* token, const std::function<void(GVariantBuilder&)>& more = {})
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    if (more) {
        more(options);
    }
    return g_variant_builder_end(&options);
}

// Takes a string or an object path, so a handle is found in either type; a missing key or another
// type gives nullopt. The "&" formats borrow the text from `results`, hence the copy.
std::optional<std::string> lookup_text(GVariant* results, const char* key)
{
    const char* text = nullptr;
    if (g_variant_lookup(results, key, "&s", &text) || g_variant_lookup(results, key, "&o", &text)) {
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

// Checks the last entry of the chain, which must not be empty, against the text wait_for_answer
// fails with on response 1.
bool is_share_declined(const Error& error) { return error.chain().back() == share_declined_text; }

// `available` is a bit mask with one bit per mode. In the portal's numbering (hidden 1, embedded
// 2, metadata 4) a wanted cursor gives embedded for 7, metadata for 5 and hidden for 1. An
// unwanted cursor gives hidden or, if that bit is missing, nullopt, even when other modes are
// offered.
std::optional<PortalCursor> choose_cursor_mode(bool want_cursor, uint32_t available)
{
    const auto offers = [available](PortalCursor mode) { return (available & static_cast<uint32_t>(mode)) != 0; };
    if (want_cursor) {
        // Embedded comes first because the compositor then draws the pointer into the picture;
        // with metadata the reader has to draw it.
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

// Owns the descriptor and the bus connection. Its fields are filled one at a time while open runs,
// so the destructor has to cope with any of them still unset.
struct PortalScreenCast::Session {
    GObjectPtr<GDBusConnection> bus;
    std::string handle;
    // -1 means none: not opened yet, or handed out by take_pipewire_fd.
    int pipewire_fd = -1;
    uint32_t node_id = 0;
    PortalCursor cursor_mode = PortalCursor::hidden;
    std::optional<std::string> restore_token;

    ~Session()
    {
        if (pipewire_fd >= 0) {
            close(pipewire_fd);
        }
        // No bus means the session came from from_pipewire_remote, and there is no portal session
        // to close.
        if (!bus) {
            return;
        }
        // Without a reply callback no answer is awaited; the portal also ends the
        // session when the connection goes.
        if (!handle.empty()) {
            g_dbus_connection_call(bus.get(), portal_name, handle.c_str(), "org.freedesktop.portal.Session", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            // The call above merely queues its message, and closing a connection does not promise
            // to send what is queued.
            g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        }
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }
};

// Blocks until the screen is shared, a step fails or `stop` is requested. The order of the locals
// matters: the conversation goes first, then the session with its bus, then the thread default is
// popped and the context released.
Result<PortalScreenCast> PortalScreenCast::open(const ScreenCastRequest& request, std::stop_token stop)
{
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // If the stop was requested already, this cancels at once and the bus lookup below fails.
    // Declared after the cancellable, so the callback is gone before the object it points to.
    std::stop_callback cancel_on_stop(stop, [raw = cancellable.get()] { g_cancellable_cancel(raw); });
    std::unique_ptr<GMainContext, GMainContextDeleter> context(g_main_context_new());
    // Signals are delivered to the context that is the thread's default at subscription.
    g_main_context_push_thread_default(context.get());
    // Pops on every way out, early returns included, so the caller's thread gets its former
    // default context back.
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop{context.get()};

    GError* raw_error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (address == nullptr) {
        return fail("no session bus: {}", describe(error.get()));
    }
    // A connection of its own: the session lives exactly as long as it.
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &raw_error));
    // Freed before the check, so neither outcome leaks it.
    g_free(address);
    error.reset(raw_error);
    if (!bus) {
        return fail("cannot connect to the session bus: {}", describe(error.get()));
    }

    auto session = std::make_unique<Session>();
    Conversation conversation(std::move(bus), context.get(), cancellable.get(), request.answer_timeout);
    // A lambda, so that its early returns still lead to the drain and the handover of the bus
    // below.
    auto talk = [&]() -> Result<> {
        auto available = conversation.screencast_property("AvailableCursorModes");
        if (!available) {
            return std::unexpected(std::move(available).error());
        }
        const std::optional<PortalCursor> cursor = choose_cursor_mode(request.cursor, *available);
        // Without a usable mode, hidden is recorded here while SelectSources leaves `cursor_mode`
        // out and the portal applies its default.
        session->cursor_mode = cursor.value_or(PortalCursor::hidden);

        auto created = conversation.request("CreateSession", [](const char* token) {
            // The same token can name both the request and the session, as the two have separate
            // object paths. The session's handle is read from the answer, not worked out from the
            // token.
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
        // Stored at once, so that a failure in any later step still closes the portal session.
        session->handle = *handle;

        auto selected = conversation.request("SelectSources", [&](const char* token) {
            return g_variant_new("(o@a{sv})", session->handle.c_str(),
                                 options_with_token(token, [&](GVariantBuilder& options) {
                                     g_variant_builder_add(&options, "{sv}", "types",
                                                           g_variant_new_uint32(monitor_source));
                                     g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
                                     if (cursor) {
                                         g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                                               g_variant_new_uint32(static_cast<uint32_t>(*cursor)));
                                     }
                                     g_variant_builder_add(&options, "{sv}", "persist_mode",
                                                           g_variant_new_uint32(persist_until_revoked));
                                     // A token from an earlier share lets the portal restore that
                                     // choice, where it can, without asking the user again.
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
        // Absent when the portal grants no lasting choice; that is not an error.
        session->restore_token = lookup_text(started->get(), "restore_token");
        // An array of streams, each a node id with its properties. `multiple` was false, so the
        // first entry's node id is all that is taken.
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
        // From here the session owns the descriptor and closes it unless take_pipewire_fd hands it
        // out.
        session->pipewire_fd = *fd;
        return {};
    };
    auto talked = talk();
    // Has to come before the conversation is destroyed, since queued signals point into its list
    // of responses.
    conversation.drain();
    // Done on failure too: the session's destructor needs the bus to send Close.
    session->bus = conversation.release_bus();
    if (!talked) {
        // The session (if one was made) is closed as `session` goes.
        return std::unexpected(std::move(talked).error().context("screen sharing through the desktop portal"));
    }
    return PortalScreenCast(std::move(session));
}

PortalScreenCast::PortalScreenCast(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// Moving leaves the source without a session, so its accessors must not be called afterwards.
PortalScreenCast::PortalScreenCast(PortalScreenCast&&) noexcept = default;
PortalScreenCast& PortalScreenCast::operator=(PortalScreenCast&&) noexcept = default;
PortalScreenCast::~PortalScreenCast() = default;

// Takes ownership of the descriptor. With no bus and no handle set, destruction does no more than
// close it.
PortalScreenCast PortalScreenCast::from_pipewire_remote(int pipewire_fd, uint32_t node_id, PortalCursor cursor_mode)
{
    auto session = std::make_unique<Session>();
    session->pipewire_fd = pipewire_fd;
    session->node_id = node_id;
    session->cursor_mode = cursor_mode;
    return PortalScreenCast(std::move(session));
}

// Passes ownership to the caller, who must close it; a second call returns -1.
int PortalScreenCast::take_pipewire_fd() { return std::exchange(session_->pipewire_fd, -1); }
uint32_t PortalScreenCast::node_id() const { return session_->node_id; }
PortalCursor PortalScreenCast::cursor_mode() const { return session_->cursor_mode; }
const std::optional<std::string>& PortalScreenCast::restore_token() const { return session_->restore_token; }

}  // namespace vastrel::video
