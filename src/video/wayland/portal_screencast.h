#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vastrel::video {

// The innermost message of the error a declined chooser gives: the user said no, so
// asking again by itself would only reopen the chooser.
inline constexpr std::string_view share_declined_text = "the screen sharing was declined";

// True when `error` ends in the user's "no" to the chooser.
bool is_share_declined(const Error& error);

// How the pointer reaches the picture: drawn into it by the compositor, handed over
// apart as stream metadata (drawn by the capture), or not at all.
enum class PortalCursor : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

// The cursor mode for `want_cursor` among the portal's `available` modes (a bit mask):
// embedded where offered, else metadata; hidden when no cursor is wanted or none of
// those is offered. None when the portal offers nothing usable (then no mode is asked).
std::optional<PortalCursor> choose_cursor_mode(bool want_cursor, uint32_t available);

// What the desktop's chooser offers: the portal's source types.
enum class ShareSource : uint32_t { monitor = 1, window = 2 };

struct ScreenCastRequest {
    ShareSource source = ShareSource::monitor;
    bool cursor = true;
    // The previous session's token: with it the desktop shares the same screen again
    // without showing its chooser.
    std::optional<std::string> restore_token;
    // The longest wait for each portal answer, except the chooser's, which stays open
    // as long as the user likes.
    std::chrono::milliseconds answer_timeout{20'000};
};

// One ScreenCast session of the desktop portal (org.freedesktop.portal.ScreenCast):
// CreateSession, SelectSources (one monitor or one window, persist_mode 2), Start (the desktop may
// show its chooser) and OpenPipeWireRemote, each answered through a Request object's
// Response signal. The session lasts as long as this object: its own bus connection
// goes with it, and the portal ends the session of a peer that left.
//
// Threads: open runs the whole conversation on the calling thread, on a GLib main
// context of its own; the object may then move to and die on any thread.
class PortalScreenCast {
public:
    struct Session;

    // `stop` ends any wait at once (the recording is no longer wanted).
    static Result<PortalScreenCast> open(const ScreenCastRequest& request, std::stop_token stop);
    // A screen shared without the portal: a connection to PipeWire (owned from here) and
    // the node that streams the screen. Tests use it to stream pictures of their own.
    static PortalScreenCast from_pipewire_remote(int pipewire_fd, uint32_t node_id, PortalCursor cursor_mode,
                                                 ShareSource source = ShareSource::monitor);

    PortalScreenCast(PortalScreenCast&&) noexcept;
    PortalScreenCast& operator=(PortalScreenCast&&) noexcept;
    ~PortalScreenCast();

    // The connection to PipeWire that shows only the shared screen; the caller owns it
    // from here (-1 once taken).
    int take_pipewire_fd();
    uint32_t node_id() const;
    // True once the desktop portal closed the session (the user stopped sharing, or the
    // desktop ended it). Any thread.
    bool session_closed() const;
    PortalCursor cursor_mode() const;
    ShareSource source() const;
    // The token for the next session, when the desktop gave one.
    const std::optional<std::string>& restore_token() const;

private:
    explicit PortalScreenCast(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

}  // namespace vastrel::video
