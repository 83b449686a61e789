/*
 * Holds a blocking conversation with the desktop portal over D-Bus. Plain calls return their
 * result directly, while a request is answered in two steps: the method call returns at once, and
 * the outcome follows as a Response signal that arrives while the main context is iterated. The
 * connection must exist first, as its unique name is part of each request's path, and opening the
 * PipeWire remote needs the session handle of an earlier request. One cancellable ends the
 * blocking calls and the wait for the signal.
 */
#include "video/wayland/portal_conversation.h"

#include <gio/gunixfdlist.h>

#include <algorithm>

#include <fmt/format.h>

#include "video/wayland/portal_screencast.h"

namespace vastrel::video {
namespace {

constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* screencast_interface = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t response_cancelled = 1;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GSourceDeleter {
    void operator()(GSource* source) const
    {
        // Destroying detaches the source from its context, which holds a reference of its own.
        // With the unref alone a timer could still fire and write to a flag that is gone from the
        // stack.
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
    return error->message;
}

bool is_cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

gboolean set_flag(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Does nothing itself: being dispatched is enough to end a blocking iteration, after which the
// waiting loop checks the cancellable.
gboolean wake_only(GCancellable*, gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

// Opens a connection of its own instead of the process-wide one from g_bus_get_sync, which by
// default ends the process when the bus closes it.
Result<GObjectPtr<GDBusConnection>> connect_session_bus(GCancellable* cancellable)
{
    GError* raw_error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &raw_error);
    GErrorPtr error(raw_error);
    if (address == nullptr) {
        return fail("no session bus: {}", describe(error.get()));
    }
    // The message bus flag makes GLib register with the bus and get a unique name;
    // PortalConversation's constructor relies on that name not being null.
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &raw_error));
    g_free(address);
    error.reset(raw_error);
    if (!bus) {
        return fail("cannot connect to the session bus: {}", describe(error.get()));
    }
    return bus;
}

PortalConversation::PortalConversation(GObjectPtr<GDBusConnection> bus, GMainContext* context,
                                       GCancellable* cancellable, std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), context_(context), cancellable_(cancellable), timeout_(timeout)
{
    // Request paths hold the caller's unique name without the colon, dots as "_".
    std::string name = g_dbus_connection_get_unique_name(bus_.get());
    if (name.starts_with(':')) {
        name.erase(0, 1);
    }
    // For example ":1.42" becomes "1_42", as the portal writes it in request paths.
    std::ranges::replace(name, '.', '_');
    sender_ = std::move(name);
}

// Runs inside the context iteration of wait_for_answer and fills the Response given at
// subscription. A signal of another signature is ignored, so the wait goes on.
void PortalConversation::on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data)
{
    auto* response = static_cast<Response*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        return;
    }
    GVariant* results = nullptr;
    // The "@" gives a new reference to the results, which response->results then owns.
    g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
    response->results.reset(results);
    response->answered = true;
}

// Reads one number from the ScreenCast interface's properties. Being the plainest question to the
// portal, its errors are told apart: stopped, no portal, no answer in time, or no screen sharing.
Result<uint32_t> PortalConversation::screencast_property(const char* name)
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
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            return fail("no desktop portal is running (org.freedesktop.portal.Desktop is not on the session bus)");
        }
        // A timeout can come from GLib's own limit or as an error reply from the bus, hence three
        // codes.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)) {
            return fail("the desktop portal did not answer within {} s", timeout_.count() / 1000);
        }
        return fail("the desktop portal offers no screen sharing (org.freedesktop.portal.ScreenCast): {}",
                    describe(error.get()));
    }
    // The reply is a tuple holding a variant, so the value is unpacked twice: "(v)" to "v" to the
    // number.
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
        return fail("the desktop portal's {} is not a number", name);
    }
    return g_variant_get_uint32(value.get());
}

Result<GVariantPtr> PortalConversation::request(const char* method,
                                                const std::function<GVariant*(const char*)>& arguments,
                                                bool no_answer_limit)
{
    // The token lets the request's path be known before the call: the first request of sender
    // "1_42" ends in "/1_42/vastrel1". The arguments must carry the same token (see
    // options_with_token), or the answer comes on a path nobody listens to.
    const std::string token = fmt::format("vastrel{}", ++requests_);
    const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_, token);
    // Subscribed before the call, so that an answer sent at once is not missed.
    Response& response = responses_.emplace_back();
    // GLib delivers the signal in the context that is the thread's default at this point. It must
    // be context_, the one wait_for_answer iterates, or the answer is not seen.
    const guint subscription =
        g_dbus_connection_signal_subscribe(bus(), portal_name, "org.freedesktop.portal.Request", "Response",
                                           path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response,
                                           nullptr);
    auto answer = wait_for_answer(method, arguments(token.c_str()), response, no_answer_limit);
    // Reached on success and failure alike. A signal already queued may still be delivered after
    // this, so the Response stays in responses_ instead of ending with the call.
    g_dbus_connection_signal_unsubscribe(bus(), subscription);
    return answer;
}

Result<int> PortalConversation::open_pipewire_remote(const std::string& session_handle)
{
    GError* raw_error = nullptr;
    GUnixFDList* raw_fds = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus(), portal_name, portal_path, screencast_interface, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_handle.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        timeout_ms(), nullptr, &raw_fds, cancellable_, &raw_error));
    GErrorPtr error(raw_error);
    GObjectPtr<GUnixFDList> fds(raw_fds);
    if (!reply) {
        return fail("OpenPipeWireRemote: {}", is_cancelled(error.get()) ? "stopped" : describe(error.get()));
    }
    gint32 index = -1;
    // The reply carries an index into the descriptor list sent with it, not a descriptor: 0 means
    // the list's first entry.
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get())) {
        return fail("OpenPipeWireRemote gave no file descriptor");
    }
    // This is a duplicate that the caller must close; the list closes its own when it is freed.
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw_error);
    error.reset(raw_error);
    if (fd < 0) {
        return fail("OpenPipeWireRemote: {}", describe(error.get()));
    }
    return fd;
}

void PortalConversation::drain()
{
    // Dispatches what is ready and returns without blocking.
    while (g_main_context_iteration(context_, FALSE)) {
    }
}

// First makes the call, then iterates the context until the signal, the timer or the cancellable
// ends the wait. The returned request handle is not used, as the subscription already names its
// path.
Result<GVariantPtr> PortalConversation::wait_for_answer(const char* method, GVariant* arguments, Response& response,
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
    bool timed_out = false;
    GSourcePtr timer;
    // The limit starts anew after the call: with a timeout of 5 s, the reply may take 5 s and the
    // answer another 5 s. Without a limit for the answer, the call itself still has one.
    if (!no_answer_limit) {
        timer.reset(g_timeout_source_new(static_cast<guint>(timeout_ms())));
        g_source_set_callback(timer.get(), set_flag, &timed_out, nullptr);
        g_source_attach(timer.get(), context_);
    }
    GSourcePtr cancel_wake(g_cancellable_source_new(cancellable_));
    g_source_set_callback(cancel_wake.get(), G_SOURCE_FUNC(wake_only), nullptr, nullptr);
    g_source_attach(cancel_wake.get(), context_);
    // Each iteration sleeps until some source is ready, so both the timer and the cancel source
    // are needed to wake it when no signal comes.
    while (!response.answered && !timed_out && !g_cancellable_is_cancelled(cancellable_)) {
        g_main_context_iteration(context_, TRUE);
    }
    // The answer is checked before the timeout, so one that arrives together with the timer still
    // counts.
    if (!response.answered) {
        if (timed_out) {
            return fail("{}: the desktop portal did not answer within {} s", method, timeout_.count() / 1000);
        }
        return fail("{}: stopped", method);
    }
    // Code 1 means the user declined, which gets a text of its own without the method's name;
    // other codes except 0 are failures.
    if (response.code == response_cancelled) {
        return fail("{}", share_declined_text);
    }
    if (response.code != 0) {
        return fail("{}: the desktop portal refused (response {})", method, response.code);
    }
    return std::move(response.results);
}

// Builds a request's options with the token in place; `more`, when set, adds entries before the
// dictionary is closed. The result is a floating reference, which the tuple or call it is put into
// takes over.
GVariant* options_with_token(const char* token, const std::function<void(GVariantBuilder&)>& more)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    if (more) {
        more(options);
    }
    return g_variant_builder_end(&options);
}

std::optional<std::string> lookup_text(GVariant* results, const char* key)
{
    const char* text = nullptr;
    // Takes a string or an object path, since a lookup for one type does not match the other. The
    // text is borrowed from the results, so it is copied to outlive them; a missing key or another
    // type gives nothing.
    if (g_variant_lookup(results, key, "&s", &text) || g_variant_lookup(results, key, "&o", &text)) {
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace vastrel::video
