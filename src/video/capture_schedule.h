#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace vastrel::video {

// The capture thread's timing, apart from the X server so that tests can step its clock:
// a grab when the screen changed, never sooner than the minimum interval after the last
// one; pointer checks when the cursor is drawn, since a pointer move alone reports no
// damage: every interval (at least a millisecond apart) while the pointer moves, and ten
// times a second once it has been still for a second, when asking at the frame rate
// would cost an idle desktop more than anything else the capture does; a monitor-list
// check about once a second, since removing a RandR monitor sends no event.
//
// Between deadlines the thread sleeps until the next one or an X event. A deadline that
// has already passed (the thread was preempted or suspended after reading the clock)
// means no sleep at all: damage reports nothing more while a change waits to be grabbed,
// so an endless sleep there would freeze the capture.
class CaptureSchedule {
public:
    static constexpr int64_t monitor_check_ticks = 10'000'000;  // 1 s
    static constexpr int64_t pointer_still_after_ticks = 10'000'000;  // 1 s
    static constexpr int64_t still_pointer_check_ticks = 1'000'000;   // 100 ms

    CaptureSchedule(int64_t interval_ticks, bool watch_pointer, int64_t now)
        : interval_ticks_(interval_ticks), watch_pointer_(watch_pointer), next_monitor_check_(now + monitor_check_ticks)
    {
    }

    // Something on the monitor changed (or the first frame is still to come).
    void mark_dirty() { dirty_ = true; }
    bool dirty() const { return dirty_; }

    bool pointer_check_due(int64_t now) const { return watch_pointer_ && now >= next_pointer_check_; }
    // `moved`: the pointer was somewhere else at the last check.
    void pointer_checked(int64_t now, bool moved)
    {
        if (moved) {
            pointer_moved_at_ = now;
        }
        const bool still = now - pointer_moved_at_ >= pointer_still_after_ticks;
        next_pointer_check_ = now + (still ? still_pointer_check_ticks : std::max<int64_t>(interval_ticks_, ticks_per_ms));
    }

    bool monitor_check_due(int64_t now) const { return now >= next_monitor_check_; }
    void monitor_checked(int64_t now) { next_monitor_check_ = now + monitor_check_ticks; }

    bool grab_due(int64_t now) const { return dirty_ && now >= next_grab_; }
    // A grab was tried at `now`; `taken` says whether it got a picture (all buffers may
    // still be held, then the change is grabbed after the next interval).
    void grab_tried(int64_t now, bool taken)
    {
        if (taken) {
            dirty_ = false;
        }
        next_grab_ = now + interval_ticks_;
    }

    // The timeout of the thread's wait from `now`: until the nearest deadline, zero when
    // one has passed; always finite. To the tick rather than to the millisecond: a
    // rounded-up wait would cost a frame now and then at high rates.
    timespec wait_timeout(int64_t now) const
    {
        const int64_t ticks = wait_ticks(now);
        return {.tv_sec = ticks / ticks_per_second, .tv_nsec = (ticks % ticks_per_second) * 100};
    }

private:
    static constexpr int64_t ticks_per_ms = 10'000;
    static constexpr int64_t ticks_per_second = 10'000'000;

    int64_t wait_ticks(int64_t now) const
    {
        int64_t due = next_monitor_check_;
        if (dirty_) {
            due = std::min(due, next_grab_);
        }
        if (watch_pointer_) {
            due = std::min(due, next_pointer_check_);
        }
        return std::max<int64_t>(due - now, 0);
    }

    int64_t interval_ticks_;
    bool watch_pointer_;
    bool dirty_ = true;  // the first frame is always taken
    int64_t next_grab_ = 0;
    int64_t next_pointer_check_ = 0;
    int64_t pointer_moved_at_ = 0;
    int64_t next_monitor_check_;
};

}  // namespace vastrel::video
