#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "notify/log.h"
#include "video/capture.h"
#include "video/display.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {
namespace {

// Often enough that a switch follows the focus well within a second; each look is three
// short requests.
constexpr std::chrono::milliseconds focus_check_interval{250};
// How long a switch waits for the new monitor's first picture, so that no slot goes
// without one.
constexpr int64_t first_picture_wait_ticks = 2'000'000;  // 200 ms

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// The centre of the focused window on the root window; the pointer where no window has
// the focus (none, or the pointer root).
std::optional<Point> focus_point(const X11Connection& connection)
{
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus) {
        return std::nullopt;
    }
    if (focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == connection.root()) {
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
        return pointer ? std::optional(Point{pointer->root_x, pointer->root_y}) : std::nullopt;
    }
    const auto geometry_cookie = xcb_get_geometry(c, focus->focus);
    const auto origin_cookie = xcb_translate_coordinates(c, focus->focus, connection.root(), 0, 0);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, origin_cookie, nullptr));
    if (!geometry || !origin) {
        return std::nullopt;
    }
    return Point{origin->dst_x + geometry->width / 2, origin->dst_y + geometry->height / 2};
}

const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, Point point)
{
    const auto found = std::ranges::find_if(monitors, [&](const MonitorInfo& m) {
        return point.x >= m.x && point.x < m.x + m.width && point.y >= m.y && point.y < m.y + m.height;
    });
    return found != monitors.end() ? &*found : nullptr;
}

// The monitor holding the focused window, recorded through a monitor capture that is
// replaced by one of the other monitor when the focus moves there. The replacement
// starts before the switch and takes over with its first picture; pictures of another
// size are fitted by the converter.
//
// Threads: the focus thread owns the connection and makes the replacements; `current_`
// is swapped under `mutex_` and read under it by the video thread, which keeps its own
// reference while it waits, so a replaced capture lives until nobody uses it.
class FocusCapture final : public CaptureSource {
public:
    FocusCapture(X11Connection connection, MonitorInfo first, ScreenCapture capture, bool cursor, uint32_t fps)
        : connection_(std::move(connection)), display_(first.display), current_name_(first.name), width_(first.width), height_(first.height),
          cursor_(cursor), fps_(fps), current_(std::make_shared<ScreenCapture>(std::move(capture)))
    {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~FocusCapture() override
    {
        thread_.request_stop();
        thread_.join();
    }

    CapturedFramePtr latest_frame() const override { return current()->latest_frame(); }
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const override
    {
        current()->wait_for_new_frame(seen, deadline_ticks);
    }
    bool closed() const override { return current()->closed(); }
    bool size_changed() const override { return current()->size_changed(); }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    uint64_t grab_count() const override { return current()->grab_count(); }

private:
    std::shared_ptr<const ScreenCapture> current() const
    {
        std::lock_guard lock(mutex_);
        return current_;
    }

    void run(std::stop_token stop)
    {
        std::mutex sleep_mutex;
        std::condition_variable_any sleep;
        while (!stop.stop_requested() && !connection_.broken()) {
            follow_focus();
            std::unique_lock lock(sleep_mutex);
            sleep.wait_for(lock, stop, focus_check_interval, [] { return false; });
        }
    }

    void follow_focus()
    {
        const auto point = focus_point(connection_);
        if (!point) {
            return;
        }
        auto monitors = monitors_of(connection_, display_);
        if (!monitors) {
            return;
        }
        const MonitorInfo* monitor = monitor_at(*monitors, *point);
        if (monitor == nullptr || monitor->name == current_name_) {
            return;
        }
        auto capture = ScreenCapture::create(*monitor, cursor_, fps_);
        if (!capture) {
            log::warn(log::video, "the focus moved to the monitor {}, which cannot be recorded: {}", monitor->name,
                      capture.error().to_string());
            current_name_ = monitor->name;  // not tried again until the focus leaves it
            return;
        }
        capture->wait_for_new_frame({}, MediaClock::now() + first_picture_wait_ticks);
        std::shared_ptr<const ScreenCapture> replacement = std::make_shared<ScreenCapture>(std::move(*capture));
        {
            std::lock_guard lock(mutex_);
            std::swap(current_, replacement);
        }
        current_name_ = monitor->name;
        log::info(log::video, "following the focus to the monitor {}", video::monitor_description(*monitor));
        // `replacement`, the old capture, goes here unless the video thread still holds it.
    }

    X11Connection connection_;
    const std::string display_;
    std::string current_name_;  // focus thread only
    const int32_t width_;
    const int32_t height_;
    const bool cursor_;
    const uint32_t fps_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ScreenCapture> current_;
    std::jthread thread_;  // last: stops and joins before the rest goes
};

}  // namespace

Result<ScreenCapture> ScreenCapture::create_following_focus(const std::vector<MonitorInfo>& monitors,
                                                            const MonitorInfo& fallback, bool cursor, uint32_t fps)
{
    auto connection = X11Connection::open(fallback.display);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    const auto point = focus_point(*connection);
    const MonitorInfo* focused = point ? monitor_at(monitors, *point) : nullptr;
    const MonitorInfo& first = focused != nullptr ? *focused : fallback;
    auto capture = create(first, cursor, fps);
    if (!capture) {
        return std::unexpected(std::move(capture).error());
    }
    log::info(log::video, "following the focus, first on the monitor {}", monitor_description(first));
    return ScreenCapture(std::make_unique<FocusCapture>(std::move(*connection), first, std::move(*capture), cursor, fps));
}

}  // namespace vastrel::video
