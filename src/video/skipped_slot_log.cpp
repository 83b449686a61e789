/*
 * Adds up skipped frame slots and logs the sum once ten seconds have passed since the first of
 * them.
 */
#include "video/skipped_slot_log.h"

#include "notify/log.h"

namespace vastrel::video {

void SkippedSlotLog::count(int64_t skipped_slots, int64_t now_ticks)
{
    if (skipped_slots > 0 && pending_slots_ == 0) {
        first_skip_ticks_ = now_ticks;
    }
    pending_slots_ += skipped_slots;
    // Checked on calls with 0 new skips too, so an old count comes out without waiting for another
    // skip.
    if (pending_slots_ > 0 && now_ticks - first_skip_ticks_ >= period_ticks) {
        flush(now_ticks);
    }
}

void SkippedSlotLog::flush(int64_t now_ticks)
{
    if (pending_slots_ == 0) {
        return;
    }
    const double seconds = static_cast<double>(now_ticks - first_skip_ticks_) / MediaClock::ticks_per_second;
    log::info(log::video, "video: frame slots skipped: {} in {:.1f} s", pending_slots_, seconds);
    pending_slots_ = 0;
}

}  // namespace vastrel::video
