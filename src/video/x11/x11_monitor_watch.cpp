#include "video/x11/x11_monitor_watch.h"

#include <xcb/randr.h>

namespace vastrel::video {

Result<X11MonitorWatch> X11MonitorWatch::open()
{
    auto connection = X11Connection::open("");
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    X11MonitorWatch watch(std::move(*connection));
    // Lists once first: that also agrees on the RandR version, which decides the events sent.
    (void)watch.monitors();
    xcb_connection_t* c = watch.connection_.get();
    const xcb_window_t root = watch.connection_.root();
    if (watch.connection_.has_extension(&xcb_randr_id)) {
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    const uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &root_events);
    xcb_flush(c);
    // A change between the first listing and the selection would go unseen.
    watch.listed_ = false;
    return watch;
}

const std::vector<MonitorInfo>& X11MonitorWatch::monitors()
{
    if (take_changes() || !listed_) {
        listed_ = true;
        auto listed = monitors_of(connection_);
        monitors_ = listed ? std::move(*listed) : std::vector<MonitorInfo>{};
    }
    if (connection_.broken()) {
        monitors_.clear();
    }
    return monitors_;
}

bool X11MonitorWatch::take_changes()
{
    bool changed = false;
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
        // Only change notifications are selected; errors of the listing are its own.
        changed = changed || (event->response_type & 0x7f) != 0;
    }
    return changed;
}

}  // namespace vastrel::video
