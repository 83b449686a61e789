/*
 * Learns from the session bus that the portal has ended a sharing session and keeps that as a
 * flag. start asks the bus who owns the portal's name, has it route that peer's Closed signal
 * here, and installs a message filter. The filter and the watch share one State: the filter sets
 * the flag on the connection's worker thread, and closed reads it without a lock.
 */
#include "video/wayland/portal_session_watch.h"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "notify/log.h"
#include "video/wayland/portal_conversation.h"

namespace vastrel::video {
namespace {

constexpr const char* session_interface = "org.freedesktop.portal.Session";
constexpr int bus_call_timeout_ms = 5000;

// A bus daemon call that answers with nothing or one string.
GVariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* arguments, const GVariantType* reply)
{
    // No error is asked for: a failure or a timeout shows only as a null result, while a call that
    // answers with nothing still gives an empty tuple.
    return GVariantPtr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, arguments, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, nullptr));
}

}  // namespace

struct PortalSessionWatch::State {
    std::string portal_owner;
    std::string handle;
    // Goes from false to true once and is not reset.
    std::atomic<bool> closed{false};
};

std::unique_ptr<PortalSessionWatch> PortalSessionWatch::start(GDBusConnection* bus, const std::string& session_handle)
{
    // The portal's unique name: a signal from any other peer is not the portal's word.
    GVariantPtr owner = call_bus(bus, "GetNameOwner", g_variant_new("(s)", portal_name), G_VARIANT_TYPE("(s)"));
    if (!owner) {
        return nullptr;
    }
    auto state = std::make_shared<State>();
    const char* name = nullptr;
    // The &s form lends a pointer into `owner`, so the name is copied into the state before
    // `owner` goes.
    g_variant_get(owner.get(), "(&s)", &name);
    state->portal_owner = name;
    state->handle = session_handle;
    // Needed where the portal broadcasts the signal rather than sending it to us alone.
    const std::string rule =
        fmt::format("type='signal',sender='{}',interface='{}',member='Closed',path='{}'", state->portal_owner,
                    session_interface, session_handle);
    if (!call_bus(bus, "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr)) {
        return nullptr;
    }
    // The constructor is private, out of reach for make_unique.
    return std::unique_ptr<PortalSessionWatch>(new PortalSessionWatch(bus, std::move(state)));
}

// The filter's user data is a heap copy of the shared_ptr, freed by the callback given with it
// once the connection is done with the filter. The bus pointer is borrowed and must outlive this
// object.
PortalSessionWatch::PortalSessionWatch(GDBusConnection* bus, std::shared_ptr<State> state)
    : bus_(bus), state_(std::move(state))
{
    // The filter may still run after its removal; its own reference keeps the state.
    filter_id_ = g_dbus_connection_add_filter(bus_, filter, new std::shared_ptr<State>(state_),
                                              [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

PortalSessionWatch::~PortalSessionWatch() { g_dbus_connection_remove_filter(bus_, filter_id_); }

bool PortalSessionWatch::closed() const { return state_->closed.load(); }

// Sees each message of the connection in both directions, so it must stay quick and pass on what
// it does not want.
GDBusMessage* PortalSessionWatch::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
{
    State& state = **static_cast<std::shared_ptr<State>*>(data);
    // A message may lack any of these header fields; the getter then gives null, which counts as
    // no match.
    const auto is = [](const char* value, const std::string& expected) {
        return value != nullptr && expected == value;
    };
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
        is(g_dbus_message_get_member(message), "Closed") &&
        is(g_dbus_message_get_interface(message), session_interface) &&
        is(g_dbus_message_get_path(message), state.handle) && is(g_dbus_message_get_sender(message), state.portal_owner)) {
        // exchange returns the old value, so a repeated signal is not logged again.
        if (!state.closed.exchange(true)) {
            log::info(log::video, "the desktop portal closed the sharing session");
        }
    }
    // Returning null instead would drop the message for the connection's other users.
    return message;
}

}  // namespace vastrel::video
