/*
 * Hands the newest picture from one thread to another under a mutex, with a condition variable to
 * wake those waiting.
 */
#include "video/frame_slot.h"

#include <chrono>

namespace vastrel::video {

CapturedFramePtr FrameSlot::put(CapturedFramePtr frame)
{
    {
        std::lock_guard lock(mutex_);
        frame_.swap(frame);
    }
    put_.notify_all();
    return frame;
}

CapturedFramePtr FrameSlot::latest() const
{
    std::lock_guard lock(mutex_);
    return frame_;
}

void FrameSlot::wait_for_other_than(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const
{
    // The steady clock is CLOCK_MONOTONIC, the media clock's own.
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadline_ticks * 100)};
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after every wake, so a frame put in earlier is
    // not missed.
    put_.wait_until(lock, deadline, [&] { return !same_owner(frame_, seen); });
}

}  // namespace vastrel::video
