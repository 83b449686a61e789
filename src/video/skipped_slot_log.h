#pragma once

#include <cstdint>

#include "core/clock.h"

namespace vastrel::video {

// Counts the frame slots the video loop skipped because it fell behind, and logs them
// as one line per stretch of at most `period_ticks` (from the first uncounted skip), so
// that a busy machine shows in the log without a line per frame.
//
// Threads: owned and called by the video thread only.
class SkippedSlotLog {
public:
    static constexpr int64_t period_ticks = 10 * MediaClock::ticks_per_second;

    SkippedSlotLog() = default;
    // Logs what is still uncounted, whichever way the loop ends.
    ~SkippedSlotLog() { flush(MediaClock::now()); }

    SkippedSlotLog(const SkippedSlotLog&) = delete;
    SkippedSlotLog& operator=(const SkippedSlotLog&) = delete;

    // Called once per slot served, with how many slots were skipped before it (often 0).
    void count(int64_t skipped_slots, int64_t now_ticks);

    // Logs what is still uncounted.
    void flush(int64_t now_ticks);

private:
    int64_t pending_slots_ = 0;
    int64_t first_skip_ticks_ = 0;
};

}  // namespace vastrel::video
