#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "video/capture.h"

namespace vastrel::video {

// The one-place slot between a capture's thread, which puts each new picture in, and
// the video thread, which takes the newest one and, while the screen stands still,
// sleeps until a new one comes instead of waking at every frame slot.
class FrameSlot {
public:
    // Puts `frame` in and returns the one it replaced, for the caller to release
    // outside the lock (the last reference hands a buffer back to its pool).
    CapturedFramePtr put(CapturedFramePtr frame);

    CapturedFramePtr latest() const;

    // Waits until the slot holds a frame other than `seen` or the monotonic clock
    // reaches `deadline_ticks` (100-ns ticks). `seen` is weak so that waiting does not
    // keep a buffer from its pool; its owner identifies it even once a recycled buffer
    // holds a new picture at the same address.
    void wait_for_other_than(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable put_;
    CapturedFramePtr frame_;
};

}  // namespace vastrel::video
