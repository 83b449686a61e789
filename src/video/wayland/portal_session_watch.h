#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

namespace vastrel::video {

// Tells when the desktop portal closes one session: its Closed signal comes when the user
// stops sharing or the desktop ends the session, also where the shared node stays in the
// PipeWire graph a while. Read by a filter on the bus connection's own worker thread, so
// no main loop has to run for it; only the portal's own signal counts.
// Threads: made and destroyed on one thread; `closed` from any.
class PortalSessionWatch {
public:
    // None when the portal is no longer on the bus or the bus refuses the match.
    static std::unique_ptr<PortalSessionWatch> start(GDBusConnection* bus, const std::string& session_handle);
    PortalSessionWatch(const PortalSessionWatch&) = delete;
    PortalSessionWatch& operator=(const PortalSessionWatch&) = delete;
    ~PortalSessionWatch();

    bool closed() const;

private:
    struct State;
    PortalSessionWatch(GDBusConnection* bus, std::shared_ptr<State> state);
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data);

    GDBusConnection* bus_;
    std::shared_ptr<State> state_;
    guint filter_id_ = 0;
};

}  // namespace vastrel::video
