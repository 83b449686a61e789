#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "video/display.h"

namespace vastrel::video {

// One captured picture: 32-bit BGRX pixels (the fourth byte is undefined), top row
// first. Its buffer returns to the capture's pool when the last reference goes.
struct CapturedFrame {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride_bytes = 0;
};
using CapturedFramePtr = std::shared_ptr<const CapturedFrame>;

// Whether `frame` is the frame `seen` was taken from (not merely one at the same address).
inline bool same_owner(const CapturedFramePtr& frame, const std::weak_ptr<const CapturedFrame>& seen)
{
    return !frame.owner_before(seen) && !seen.owner_before(frame);
}

// 90 % of one frame period in 100-ns ticks; 0 when 10 x fps exceeds 90 000 000.
int64_t min_update_interval_ticks(uint32_t fps);

// What one capture technology provides: the newest picture in a one-place slot,
// filled by a thread of its own whenever the screen changed, and the two loss flags.
// Every accessor may be called from any thread.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    virtual CapturedFramePtr latest_frame() const = 0;
    // See ScreenCapture::wait_for_new_frame.
    virtual void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const = 0;
    virtual bool closed() const = 0;
    virtual bool size_changed() const = 0;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual uint64_t grab_count() const = 0;
    // How often the recorded window went away (a window source only).
    virtual uint64_t window_losses() const { return 0; }
};

// Captures one monitor on its own thread. On X11: a grab of the monitor's rectangle
// whenever the screen changed there (and once at start), never more often than the
// minimum update interval; elsewhere whatever the source behind it delivers. The
// newest frame waits in a one-place slot.
class ScreenCapture {
public:
    struct Impl;

    // The X11 capture of `monitor`.
    static Result<ScreenCapture> create(const MonitorInfo& monitor, bool cursor, uint32_t fps);

    // The X11 capture of the window `[video] window` names (see window_matches), through
    // the Composite extension: the window's own picture, whatever covers it or wherever
    // it is, at its own size, which may change. While no window matches (none yet, or it
    // was closed) the pictures are black, at the last window's size or else at
    // `width` x `height`, and the next match is picked up within a second. A window that
    // is unmapped (minimised) keeps its last picture.
    static Result<ScreenCapture> create_window(std::string_view display, std::string wanted, int32_t width,
                                               int32_t height, bool cursor, uint32_t fps);

    // The X11 capture of whichever of `monitors` holds the focused window (the pointer
    // when no window has the focus; `fallback` when neither is on a monitor), switching
    // within a second of the focus moving to another monitor. The frames then have that
    // monitor's size.
    static Result<ScreenCapture> create_following_focus(const std::vector<MonitorInfo>& monitors,
                                                        const MonitorInfo& fallback, bool cursor, uint32_t fps);

    explicit ScreenCapture(std::unique_ptr<CaptureSource> source);

    ScreenCapture(ScreenCapture&&) noexcept;
    ScreenCapture& operator=(ScreenCapture&&) noexcept;
    ~ScreenCapture();

    // The newest frame (the same one until a new frame arrives), or none before the first.
    CapturedFramePtr latest_frame() const;

    // Sleeps until a frame other than `seen` is the newest, or until the monotonic clock
    // reaches `deadline_ticks` (100-ns ticks), whichever comes first.
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const;

    // The monitor left the display, or the connection to the X server (or the stream
    // of the shared screen) broke.
    bool closed() const;
    // The monitor's size differs from its size at creation.
    bool size_changed() const;

    // The monitor's size at creation: the size of every frame.
    int32_t width() const;
    int32_t height() const;

    // How many grabs were made so far (tests and benchmarks watch it).
    uint64_t grab_count() const;
    // How often the recorded window went away.
    uint64_t window_losses() const;

    // The capture as another thread may look at it while it lives (a screenshot takes
    // the newest picture from there); empty once the capture is gone.
    std::weak_ptr<const CaptureSource> shared_source() const { return source_; }

private:
    std::shared_ptr<const CaptureSource> source_;
};

}  // namespace vastrel::video
