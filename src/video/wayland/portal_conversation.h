#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "core/error.h"

namespace vastrel::video {

inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// A bus connection of its own to the session bus: the portal's session lives exactly as
// long as it.
Result<GObjectPtr<GDBusConnection>> connect_session_bus(GCancellable* cancellable);

// The calls to the desktop portal's ScreenCast interface over one bus connection, on the
// calling thread: each call that answers through a Request object waits for its Response
// signal on `context` (which must be the thread's default context, so the signals
// arrive there); `cancellable` ends any wait.
class PortalConversation {
public:
    PortalConversation(GObjectPtr<GDBusConnection> bus, GMainContext* context, GCancellable* cancellable,
                       std::chrono::milliseconds timeout);

    GObjectPtr<GDBusConnection> release_bus() { return std::move(bus_); }

    // Reads a property of the ScreenCast interface; this is also where a missing portal
    // or a portal without screen sharing shows.
    Result<uint32_t> screencast_property(const char* name);

    // Calls a ScreenCast method that answers through a Request object and waits for
    // the answer: up to the timeout, or as long as it takes when `no_answer_limit`.
    // `arguments` makes the call's arguments for the given handle_token.
    Result<GVariantPtr> request(const char* method, const std::function<GVariant*(const char*)>& arguments,
                                bool no_answer_limit = false);

    // OpenPipeWireRemote: the only call that answers directly, with a file descriptor.
    Result<int> open_pipewire_remote(const std::string& session_handle);

    // Lets queued deliveries to this context run out before it goes.
    void drain();

private:
    // What one Request object answered.
    struct Response {
        bool answered = false;
        uint32_t code = 2;
        GVariantPtr results;
    };

    static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data);
    GDBusConnection* bus() const { return bus_.get(); }
    int timeout_ms() const { return static_cast<int>(timeout_.count()); }
    Result<GVariantPtr> wait_for_answer(const char* method, GVariant* arguments, Response& response,
                                        bool no_answer_limit);

    GObjectPtr<GDBusConnection> bus_;
    GMainContext* context_;
    GCancellable* cancellable_;
    std::chrono::milliseconds timeout_;
    std::string sender_;
    uint64_t requests_ = 0;
    // Kept until the conversation ends: a delivery already queued still points here.
    std::list<Response> responses_;
};

// A request's options: the handle_token, then whatever `more` adds.
GVariant* options_with_token(const char* token, const std::function<void(GVariantBuilder&)>& more = {});

// A string or object path among a Response's results.
std::optional<std::string> lookup_text(GVariant* results, const char* key);

}  // namespace vastrel::video
