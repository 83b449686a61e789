#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include "core/clock.h"
#include "notify/log.h"
#include "video/capture.h"
#include "video/capture_schedule.h"
#include "video/frame_slot.h"
#include "video/x11/wake_event.h"
#include "video/x11/x11_cursor.h"
#include "video/x11/x11_display.h"
#include "video/x11/x11_frame_pool.h"
#include "video/x11/x11_grab.h"
#include "video/x11/x11_screen.h"
#include "video/x11/x11_windows.h"

namespace vastrel::video {
namespace {

// How far around the window the pointer still counts: the largest cursor reaches in.
constexpr int32_t pointer_reach = 64;

// Follows one program's window through the Composite extension: the server keeps the
// window's picture in a pixmap of its own, named anew after each map and resize, which
// is grabbed whenever DAMAGE reports a change on the window.
//
// Threads: the capture thread owns the connection, the window and its pixmap, damage
// and pool; `slot` is shared with the video thread; the flags and counters are atomics
// written by the capture thread only.
class X11WindowCapture final : public CaptureSource {
public:
    X11WindowCapture(X11Connection connection, std::string wanted, int32_t width, int32_t height, bool cursor,
                     int64_t interval_ticks)
        : connection_(std::move(connection)), wanted_(std::move(wanted)), cursor_(cursor),
          interval_ticks_(interval_ticks), width_(width), height_(height)
    {
    }
    ~X11WindowCapture() override
    {
        if (thread_.joinable()) {
            thread_.request_stop();
            wake_.signal();
            thread_.join();
        }
        if (pool_) {
            pool_->detach(connection_);
        }
    }

    // Looks for the window once, then starts the thread.
    Result<> start();

    CapturedFramePtr latest_frame() const override { return slot_.latest(); }
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const override
    {
        slot_.wait_for_other_than(seen, deadline_ticks);
    }
    // Only a broken connection ends the capture: a window may always come back.
    bool closed() const override { return closed_.load(); }
    bool size_changed() const override { return false; }
    int32_t width() const override { return start_width_; }
    int32_t height() const override { return start_height_; }
    uint64_t grab_count() const override { return grabs_.load(std::memory_order_relaxed); }
    uint64_t window_losses() const override { return losses_.load(std::memory_order_relaxed); }

private:
    void run(std::stop_token stop);
    // Takes `window` as the one recorded: its events, its damage, its pixmap.
    void follow(const X11Window& window);
    // The window is gone: black from now on, until the next match.
    void lose_window();
    void handle_event(const xcb_generic_event_t& event, CaptureSchedule& schedule);
    void name_pixmap();
    void resize_pool(int32_t width, int32_t height);
    bool grab();
    bool publish_black();
    // True when the pointer moved near the window since the last check.
    bool pointer_moved_near(int32_t& last_x, int32_t& last_y);

    X11Connection connection_;
    const std::string wanted_;
    const bool cursor_;
    const int64_t interval_ticks_;
    xcb_window_t window_ = 0;  // 0 while none matches
    xcb_pixmap_t pixmap_ = 0;
    xcb_damage_damage_t damage_ = 0;
    bool mapped_ = false;
    int32_t width_;  // the window's size now, or the size of the black pictures
    int32_t height_;
    // The size of the first picture, set before the thread starts.
    int32_t start_width_ = 0;
    int32_t start_height_ = 0;
    std::shared_ptr<X11FramePool> pool_;
    uint8_t damage_event_ = 0;
    X11Cursor cursor_image_;
    WakeEvent wake_;

    FrameSlot slot_;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> grabs_{0};
    std::atomic<uint64_t> losses_{0};
    std::jthread thread_;  // last: stops and joins before the rest goes
};

Result<> X11WindowCapture::start()
{
    if (!wake_.valid()) {
        return fail("eventfd: {}", std::strerror(errno));
    }
    xcb_connection_t* c = connection_.get();
    if (!connection_.has_extension(&xcb_composite_id) || !connection_.has_extension(&xcb_xfixes_id) ||
        !connection_.has_extension(&xcb_damage_id)) {
        return fail("the X server lacks the Composite, XFIXES or DAMAGE extension");
    }
    XcbReply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // Window pixmaps came with Composite 0.2.
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2) || !xfixes || !damage) {
        return fail("the Composite, XFIXES or DAMAGE version query failed");
    }
    damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    if (auto window = find_window(connection_, wanted_)) {
        follow(*window);
    } else {
        log::info(log::video, "no window matches \"{}\": black until one opens", wanted_);
    }
    if (!pool_) {
        resize_pool(width_, height_);
    }
    start_width_ = width_;
    start_height_ = height_;
    xcb_flush(c);
    if (connection_.broken()) {
        return fail("the connection to the X display broke while setting up the capture");
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
}

void X11WindowCapture::follow(const X11Window& window)
{
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window.id), nullptr));
    if (!geometry || geometry->width < 2 || geometry->height < 2) {
        return;  // gone already, or too small to record: looked for again later
    }
    window_ = window.id;
    mapped_ = window.viewable;
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &events);
    // Automatic: the server still shows the window on screen as before.
    xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (geometry->width != width_ || geometry->height != height_ || !pool_) {
        resize_pool(geometry->width, geometry->height);
    }
    name_pixmap();
    log::info(log::video, "following the window \"{}\" ({}), {}x{}", window.title, window.program, width_, height_);
}

void X11WindowCapture::lose_window()
{
    xcb_connection_t* c = connection_.get();
    if (pixmap_ != 0) {
        xcb_free_pixmap(c, pixmap_);
        pixmap_ = 0;
    }
    // The damage object went with the window.
    damage_ = 0;
    window_ = 0;
    mapped_ = false;
    losses_.fetch_add(1, std::memory_order_relaxed);
    log::info(log::video, "the recorded window has closed: black until a window matching \"{}\" opens", wanted_);
}

void X11WindowCapture::name_pixmap()
{
    xcb_connection_t* c = connection_.get();
    if (pixmap_ != 0) {
        xcb_free_pixmap(c, pixmap_);
        pixmap_ = 0;
    }
    if (mapped_) {
        pixmap_ = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window_, pixmap_);
    }
}

void X11WindowCapture::resize_pool(int32_t width, int32_t height)
{
    // Pictures of the old size still in use keep their buffers until they are let go.
    if (pool_) {
        pool_->detach(connection_);
    }
    width_ = width;
    height_ = height;
    std::optional<std::string> shm_error;
    pool_ = X11FramePool::create(connection_, width, height, shm_error);
    if (shm_error) {
        log::warn(log::video, "window capture without shared memory ({}); grabs are slower", *shm_error);
    }
}

void X11WindowCapture::handle_event(const xcb_generic_event_t& event, CaptureSchedule& schedule)
{
    const uint8_t type = event.response_type & 0x7f;
    if (type == damage_event_ + XCB_DAMAGE_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        if (window_ != 0 && notify.drawable == window_) {
            schedule.mark_dirty();
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (configure.window == window_ && (configure.width != width_ || configure.height != height_) &&
            configure.width >= 2 && configure.height >= 2) {
            resize_pool(configure.width, configure.height);
            name_pixmap();
            schedule.mark_dirty();
        }
    } else if (type == XCB_MAP_NOTIFY) {
        if (reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window_) {
            mapped_ = true;
            name_pixmap();
            schedule.mark_dirty();
        }
    } else if (type == XCB_UNMAP_NOTIFY) {
        if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window_) {
            mapped_ = false;  // minimised: its last picture stays
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window_) {
            lose_window();
            schedule.mark_dirty();  // the black picture
        }
    }
}

bool X11WindowCapture::grab()
{
    X11FramePool::Buffer* buffer = pool_->acquire();
    if (buffer == nullptr) {
        return false;  // every buffer is still referenced; try again after the interval
    }
    xcb_connection_t* c = connection_.get();
    if (damage_ != 0) {
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    }
    const bool ok = grab_into(connection_, pixmap_, 0, 0, *buffer);
    if (!ok) {
        // Resized or closed meanwhile: its events follow.
        buffer->in_use.store(false, std::memory_order_release);
        return true;
    }
    if (cursor_) {
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window_, connection_.root(), 0, 0), nullptr));
        if (origin) {
            cursor_image_.blend_into(connection_, *buffer, origin->dst_x, origin->dst_y);
        }
    }
    CapturedFramePtr previous = slot_.put(pool_->publish(*buffer));
    grabs_.fetch_add(1, std::memory_order_relaxed);
    return true;  // `previous` is released outside the slot's lock
}

bool X11WindowCapture::publish_black()
{
    X11FramePool::Buffer* buffer = pool_->acquire();
    if (buffer == nullptr) {
        return false;
    }
    std::memset(buffer->pixels, 0, static_cast<size_t>(width_) * height_ * 4);
    CapturedFramePtr previous = slot_.put(pool_->publish(*buffer));
    return true;
}

bool X11WindowCapture::pointer_moved_near(int32_t& last_x, int32_t& last_y)
{
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_.get(), xcb_query_pointer(connection_.get(), window_), nullptr));
    if (!reply || (reply->root_x == last_x && reply->root_y == last_y)) {
        return false;
    }
    last_x = reply->root_x;
    last_y = reply->root_y;
    const auto near = [this](int32_t at, int32_t size) { return at > -pointer_reach && at < size + pointer_reach; };
    return reply->same_screen && near(reply->win_x, width_) && near(reply->win_y, height_);
}

void X11WindowCapture::run(std::stop_token stop)
{
    pthread_setname_np(pthread_self(), "video capture");
    CaptureSchedule schedule(interval_ticks_, cursor_, MediaClock::now());
    int32_t pointer_x = INT32_MIN;
    int32_t pointer_y = INT32_MIN;
    const int x_fd = xcb_get_file_descriptor(connection_.get());

    while (!stop.stop_requested()) {
        if (!closed_ && connection_.broken()) {
            closed_ = true;
        }
        const timespec* timeout = nullptr;
        timespec wait{};
        if (!closed_) {
            int64_t now = MediaClock::now();
            // Once a second: a window that matches, while none is followed.
            if (schedule.monitor_check_due(now)) {
                if (window_ == 0) {
                    if (auto window = find_window(connection_, wanted_)) {
                        follow(*window);
                        schedule.mark_dirty();
                    }
                }
                schedule.monitor_checked(now);
            }
            if (window_ != 0 && schedule.pointer_check_due(now)) {
                const bool moved = pointer_moved_near(pointer_x, pointer_y);
                if (moved) {
                    schedule.mark_dirty();
                }
                schedule.pointer_checked(now, moved);
            }
            while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
                XcbReply<xcb_generic_event_t> event(raw);
                handle_event(*event, schedule);
            }
            if (connection_.broken()) {
                continue;
            }
            now = MediaClock::now();
            if (schedule.grab_due(now)) {
                // Unmapped (minimised): the last picture stays, black when there is none.
                bool taken = true;
                if (window_ == 0 || (!mapped_ && !slot_.latest())) {
                    taken = publish_black();
                } else if (mapped_) {
                    taken = grab();
                }
                schedule.grab_tried(now, taken);
                continue;  // the grab's round trip may have queued events
            }
            wait = schedule.wait_timeout(now);
            timeout = &wait;
            xcb_flush(connection_.get());
        }
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {x_fd, POLLIN, 0}};
        ppoll(fds, closed_ ? 1 : 2, timeout, nullptr);
    }
}

}  // namespace

Result<ScreenCapture> ScreenCapture::create_window(std::string_view display, std::string wanted, int32_t width,
                                                   int32_t height, bool cursor, uint32_t fps)
{
    if (fps == 0) {
        return fail("invalid frame rate 0");
    }
    auto connection = X11Connection::open(display);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    if (auto format = check_pixel_format(*connection); !format) {
        return std::unexpected(std::move(format.error()));
    }
    auto capture = std::make_unique<X11WindowCapture>(std::move(*connection), std::move(wanted), std::max(width, 2),
                                                      std::max(height, 2), cursor, min_update_interval_ticks(fps));
    if (auto started = capture->start(); !started) {
        return std::unexpected(std::move(started).error());
    }
    return ScreenCapture(std::move(capture));
}

}  // namespace vastrel::video
