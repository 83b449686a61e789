/*
 * Captures one monitor of an X display into pooled buffers and offers the newest picture through
 * the common capture interface. create checks the monitor against the display, sets up damage and
 * RandR events and starts the capture thread as its last step. That thread turns damage and
 * pointer moves into a dirty mark, lets CaptureSchedule say when a grab is due, and puts the
 * finished frame in the slot, where readers fetch it. A vanished or resized monitor sets a flag
 * that ends the grabbing for good, and the thread then waits only for the stop.
 */
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "core/clock.h"
#include "notify/log.h"
#include "video/capture.h"
#include "video/capture_schedule.h"
#include "video/frame_slot.h"
#include "video/x11/x11_cursor.h"
#include "video/x11/x11_display.h"
#include "video/x11/x11_frame_pool.h"
#include "video/x11/x11_grab.h"
#include "video/x11/x11_screen.h"
#include "video/x11/wake_event.h"

namespace vastrel::video {
namespace {

// Where the pointer was before the first query: nowhere, so that leaving counts for nothing.
constexpr int32_t no_pointer_position = INT32_MIN;

// Edges that merely touch do not count: an area from 0 with width 100 misses a monitor at x 100,
// as 100 < 100 is false. The sums are done in int, so 16-bit coordinates do not wrap.
bool intersects(const xcb_rectangle_t& area, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return area.x < x + width && x < area.x + area.width && area.y < y + height && y < area.y + area.height;
}

}  // namespace

// Threads: the capture thread owns the connection, the damage object, the monitor's
// current position and fills the pool's buffers; `slot` is shared with latest_frame
// (video thread); the flags and the grab count are atomics, set by the capture thread
// and read anywhere.
struct ScreenCapture::Impl {
    X11Connection connection;
    std::shared_ptr<X11FramePool> pool;
    std::string monitor_name;
    // The position follows the monitor when it moves. Width and height keep their values from
    // create, since the pool's buffers were made for them.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool cursor = true;
    int64_t interval_ticks = 0;
    xcb_damage_damage_t damage = 0;
    // The request that last emptied the damage; events from before it are covered by
    // the grab that followed.
    uint32_t damage_subtracted_at = 0;
    // Each extension's events are numbered from a base the server assigns, so these are read at
    // setup and added to the event codes.
    uint8_t damage_event = 0;
    uint8_t randr_event = 0;
    X11Cursor cursor_image;
    WakeEvent wake;

    FrameSlot slot;
    // Neither flag is cleared again: after a loss the owner needs a new capture.
    std::atomic<bool> closed{false};
    std::atomic<bool> size_changed{false};
    std::atomic<uint64_t> grabs{0};

    std::jthread thread;  // last: stops and joins before the rest goes

    explicit Impl(X11Connection opened) : connection(std::move(opened)) {}

    ~Impl()
    {
        // The stop request alone would not end a ppoll without a timeout, so the eventfd is
        // signalled as well. The join comes before the pool is detached, because the thread uses
        // the same connection. When create fails early there is no thread, and maybe no pool.
        if (thread.joinable()) {
            thread.request_stop();
            wake.signal();
            thread.join();
        }
        if (pool) {
            pool->detach(connection);
        }
    }

    bool lost() const { return closed.load() || size_changed.load(); }

    void run(std::stop_token stop);
    void handle_event(const xcb_generic_event_t& event, CaptureSchedule& schedule);
    void check_monitor();
    bool grab();
    // True when the pointer moved since the last query; `near` when over or leaving the monitor.
    bool query_pointer_moved(int32_t& last_x, int32_t& last_y, bool& near);
};

// Runs on RandR events, when the schedule asks for it and after a failed grab. The new position is
// stored only when the monitor is still there, has its old size and lies on the screen; otherwise
// one of the two flags is set.
void ScreenCapture::Impl::check_monitor()
{
    auto monitors = connection.monitors();
    if (!monitors) {
        closed = true;
        return;
    }
    const auto found = std::ranges::find(*monitors, monitor_name, &X11Monitor::name);
    if (found == monitors->end()) {
        closed = true;
        return;
    }
    if (found->width != width || found->height != height) {
        size_changed = true;
        return;
    }
    // A monitor moved partly off the screen cannot be grabbed any more: as good as gone.
    const auto screen = screen_size(connection);
    if (!screen || !on_screen(*found, *screen)) {
        closed = true;
        return;
    }
    x = found->x;
    y = found->y;
}

void ScreenCapture::Impl::handle_event(const xcb_generic_event_t& event, CaptureSchedule& schedule)
{
    // The top bit only marks events sent by another client and is not part of the type.
    const uint8_t type = event.response_type & 0x7f;
    if (type == damage_event + XCB_DAMAGE_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        // The signed difference survives the counter's wrap: event 90 against request 100 gives
        // -10 and is stale, while event 5 against request 0xFFFFFFFE gives 7 and counts.
        const bool stale = static_cast<int32_t>(event.full_sequence - damage_subtracted_at) < 0;
        // Damage is reported for the whole root window, so changes on other monitors are dropped
        // here.
        if (!stale && intersects(notify.area, x, y, width, height)) {
            schedule.mark_dirty();
        }
    } else if (type == randr_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event + XCB_RANDR_NOTIFY) {
        check_monitor();
    }
}

// False means only that no buffer was free. A failed grab returns true, having given its buffer
// back and checked the monitor.
bool ScreenCapture::Impl::grab()
{
    X11FramePool::Buffer* buffer = pool->acquire();
    if (buffer == nullptr) {
        return false;  // every buffer is still referenced; try again after the interval
    }
    xcb_connection_t* c = connection.get();
    // Forget the damage first: whatever changes from here on reports again.
    damage_subtracted_at = xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE).sequence;
    const bool ok = grab_into(connection, connection.root(), x, y, *buffer);
    if (!ok) {
        // This buffer is never published, so it has to be given back here or the pool would be one
        // short from then on.
        buffer->in_use.store(false, std::memory_order_release);
        // A failed grab usually means the screen no longer holds the rectangle.
        check_monitor();
        return true;
    }
    // Comes after the grab, which would otherwise overwrite the pointer. The monitor's position
    // goes along because the pointer's is relative to the whole screen.
    if (cursor) {
        cursor_image.blend_into(connection, *buffer, x, y);
    }
    CapturedFramePtr previous = slot.put(pool->publish(*buffer));
    // Relaxed is enough: the count orders no other data.
    grabs.fetch_add(1, std::memory_order_relaxed);
    return true;  // `previous` is released outside the slot's lock
}

bool ScreenCapture::Impl::query_pointer_moved(int32_t& last_x, int32_t& last_y, bool& near)
{
    near = false;
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), connection.root()), nullptr));
    // A failed query counts as no movement; a broken connection is noticed in run.
    if (!reply || (reply->root_x == last_x && reply->root_y == last_y)) {
        return false;
    }
    // Only a pointer over (or leaving) the monitor changes the picture.
    const auto over_monitor = [this](int32_t pointer_x, int32_t pointer_y) {
        // The pointer counts as a box reaching 64 pixels to each side, as its image extends past
        // the hot spot. For a monitor starting at x 1920, a pointer at 1900 spans 1836 to 1964 and
        // is near, while one at 1850 ends at 1914 and is not.
        return intersects({static_cast<int16_t>(pointer_x - 64), static_cast<int16_t>(pointer_y - 64), 128, 128}, x,
                          y, width, height);
    };
    // The old position counts too, so that a pointer that has just left is erased by a new grab.
    near = over_monitor(reply->root_x, reply->root_y) ||
           (last_x != no_pointer_position && over_monitor(last_x, last_y));
    last_x = reply->root_x;
    last_y = reply->root_y;
    return true;
}

void ScreenCapture::Impl::run(std::stop_token stop)
{
    pthread_setname_np(pthread_self(), "video capture");
    CaptureSchedule schedule(interval_ticks, cursor, MediaClock::now());
    int32_t pointer_x = no_pointer_position;
    int32_t pointer_y = no_pointer_position;
    const int x_fd = xcb_get_file_descriptor(connection.get());

    // Each round handles what is due, empties the event queue, and then either grabs or sleeps.
    // After a loss it goes straight to the wait.
    while (!stop.stop_requested()) {
        if (!lost() && connection.broken()) {
            closed = true;
        }
        // Stays null once the capture is lost, which makes ppoll wait without limit.
        const timespec* timeout = nullptr;
        timespec wait{};
        if (!lost()) {
            int64_t now = MediaClock::now();
            if (schedule.monitor_check_due(now)) {
                check_monitor();
                schedule.monitor_checked(now);
            }
            if (schedule.pointer_check_due(now)) {
                bool near = false;
                const bool moved = query_pointer_moved(pointer_x, pointer_y, near);
                if (near) {
                    schedule.mark_dirty();
                }
                // The schedule hears of any movement, also one far from the monitor that leaves
                // the picture as it was.
                schedule.pointer_checked(now, moved);
            }
            // Must run until the queue is empty: events xcb has already read no longer make the
            // socket readable, so ppoll would sleep past them.
            while (xcb_generic_event_t* raw = xcb_poll_for_event(connection.get())) {
                XcbReply<xcb_generic_event_t> event(raw);
                handle_event(*event, schedule);
            }
            // Handling the events may have ended the capture; the next round records a broken
            // connection and goes to the wait.
            if (connection.broken() || lost()) {
                continue;
            }
            // Read again because the queries above wait for the server and take time.
            now = MediaClock::now();
            if (schedule.grab_due(now)) {
                schedule.grab_tried(now, grab());
                continue;  // the grab's round trip may have queued events
            }
            wait = schedule.wait_timeout(now);
            timeout = &wait;
            // Requests still in xcb's buffer would otherwise not reach the server during the
            // sleep.
            xcb_flush(connection.get());
        }
        // Once the capture is lost only the stop request matters.
        pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {x_fd, POLLIN, 0}};
        // The eventfd is not read here and stays readable, so a signal sent just before this call
        // still ends it. The X socket is left out after a loss, as a hung-up socket would end each
        // wait at once.
        ppoll(fds, lost() ? 1 : 2, timeout, nullptr);
    }
}

namespace {

// The X11 capture behind the interface every capture technology shares.
class X11CaptureSource final : public CaptureSource {
public:
    explicit X11CaptureSource(std::unique_ptr<ScreenCapture::Impl> impl) : impl_(std::move(impl)) {}

    CapturedFramePtr latest_frame() const override { return impl_->slot.latest(); }
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const override
    {
        impl_->slot.wait_for_other_than(seen, deadline_ticks);
    }
    bool closed() const override { return impl_->closed.load(); }
    bool size_changed() const override { return impl_->size_changed.load(); }
    // Width and height are written before the thread starts and not changed later, so they need no
    // lock.
    int32_t width() const override { return impl_->width; }
    int32_t height() const override { return impl_->height; }
    uint64_t grab_count() const override { return impl_->grabs.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<ScreenCapture::Impl> impl_;
};

}  // namespace

Result<ScreenCapture> ScreenCapture::create(const MonitorInfo& monitor, bool cursor, uint32_t fps)
{
    if (fps == 0) {
        return fail("invalid frame rate 0");
    }
    if (monitor.width < 2 || monitor.height < 2) {
        return fail("the monitor {} is too small to capture: {}x{}", monitor.name, monitor.width, monitor.height);
    }
    auto connection = X11Connection::open(monitor.display);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    if (auto format = check_pixel_format(*connection); !format) {
        return std::unexpected(std::move(format.error()));
    }
    auto impl = std::make_unique<Impl>(std::move(*connection));
    if (!impl->wake.valid()) {
        return fail("eventfd: {}", std::strerror(errno));
    }
    xcb_connection_t* c = impl->connection.get();
    impl->monitor_name = monitor.name;
    impl->width = monitor.width;
    impl->height = monitor.height;
    impl->cursor = cursor;
    impl->interval_ticks = min_update_interval_ticks(fps);

    // The caller's MonitorInfo may be out of date, so the monitor is looked up again on this
    // connection, and a changed size is refused before buffers are made for it.
    auto monitors = impl->connection.monitors();
    if (!monitors) {
        return std::unexpected(std::move(monitors.error()));
    }
    const auto found = std::ranges::find(*monitors, monitor.name, &X11Monitor::name);
    if (found == monitors->end()) {
        return fail("the monitor {} is not on the display", monitor.name);
    }
    if (found->width != monitor.width || found->height != monitor.height) {
        return fail("the monitor {} is now {}x{}, not {}x{}", monitor.name, found->width, found->height, monitor.width,
                    monitor.height);
    }
    const auto screen = screen_size(impl->connection);
    if (!screen) {
        return fail("the size of the X screen is unknown");
    }
    if (!on_screen(*found, *screen)) {
        return fail("the monitor {} reaches past the screen ({}x{} at {},{} on a {}x{} screen)", monitor.name,
                    found->width, found->height, found->x, found->y, screen->width, screen->height);
    }
    impl->x = found->x;
    impl->y = found->y;

    // DAMAGE works with XFixes regions: both versions must be negotiated first.
    if (!impl->connection.has_extension(&xcb_xfixes_id) || !impl->connection.has_extension(&xcb_damage_id)) {
        return fail("the X server lacks the XFIXES or DAMAGE extension");
    }
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage_version(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!xfixes || !damage_version) {
        return fail("the XFIXES or DAMAGE version query failed");
    }
    impl->damage_event = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    impl->randr_event = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    impl->damage = xcb_generate_id(c);
    // The damage covers the root window and reports a bounding box whenever that box grows, not
    // each drawing step.
    xcb_damage_create(c, impl->damage, impl->connection.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    // These events make the thread check the monitor as soon as the layout changes.
    xcb_randr_select_input(c, impl->connection.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);

    std::optional<std::string> shm_error;
    impl->pool = X11FramePool::create(impl->connection, monitor.width, monitor.height, shm_error);
    // Having no shared memory is no failure: the pool is used all the same, only more slowly.
    if (shm_error) {
        log::warn(log::video, "screen capture without shared memory ({}); grabs are slower", *shm_error);
    }
    xcb_flush(c);
    // The requests above whose replies were not awaited show no error of their own, so a lost
    // connection is caught here.
    if (impl->connection.broken()) {
        return fail("the connection to the X display broke while setting up the capture");
    }

    // The Impl keeps its heap address when its unique_ptr moves into the source, so the thread can
    // hold a plain pointer; ~Impl joins the thread before that memory goes.
    Impl* state = impl.get();
    impl->thread = std::jthread([state](std::stop_token stop) { state->run(stop); });
    return ScreenCapture(std::make_unique<X11CaptureSource>(std::move(impl)));
}

}  // namespace vastrel::video
