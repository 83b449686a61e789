/*
 * Runs the video side of a recording on the calling thread, one pass per frame slot. Each pass
 * sleeps until the slot is due, checks that the monitor is unchanged, then converts and encodes
 * the newest picture with the slot number as its timestamp.
 */
#include "pipeline/interim_video_loop.h"

#include <time.h>

#include <algorithm>

#include "core/clock.h"

namespace vastrel::video {
namespace {

// One tick is 100 ns: 12,345,678 ticks become 1 s and 234,567,800 ns. The deadline is absolute, so
// a time already past returns at once and delays do not add up.
void sleep_until(int64_t due_ticks)
{
    const int64_t ns = due_ticks * 100;
    const timespec until{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

Result<> encode_slot(ff::VideoEncoder& encoder, FrameConverter& converter, const CapturedFrame& frame, int64_t slot,
                     const PacketSink& sink)
{
    auto picture = encoder.new_picture();
    if (!picture) {
        return std::unexpected(picture.error());
    }
    if (auto converted = converter.convert(frame, **picture); !converted) {
        return converted;
    }
    auto prepared = encoder.prepare(std::move(*picture));
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    (*prepared)->pts = slot;
    return encoder.encode_frame(prepared->get(), sink);
}

}  // namespace

Result<> run_video_loop(ff::VideoEncoder& encoder, ScreenCapture& capture, FrameConverter& converter, uint32_t fps,
                        int64_t t0, const std::atomic<bool>& stop, const PacketSink& sink)
{
    int64_t frame_index = first_frame_slot(MediaClock::now(), t0, fps);
    while (true) {
        if (stop.load(std::memory_order_relaxed)) {
            // A null frame tells the encoder to flush, so the packets it still holds reach the
            // sink.
            return encoder.encode_frame(nullptr, sink);
        }
        const int64_t due = frame_slot_due(t0, frame_index, fps);
        if (due > MediaClock::now()) {
            sleep_until(due);
        }
        // After a late wake-up the loop jumps to the current slot: with frame_index 10 and current
        // slot 13, it encodes 13 and goes on with 14. The maximum keeps the slots strictly rising
        // even if the sleep ends early.
        const int64_t slot = std::max(frame_index, current_frame_slot(MediaClock::now(), t0, fps));
        if (capture.closed()) {
            return fail("the monitor is no longer available");
        }
        if (capture.size_changed()) {
            return fail("the size of the monitor has changed");
        }
        // Without a picture the slot is left empty but still used up.
        if (auto frame = capture.latest_frame()) {
            if (auto encoded = encode_slot(encoder, converter, *frame, slot, sink); !encoded) {
                return encoded;
            }
        }
        frame_index = slot + 1;
    }
}

}  // namespace vastrel::video
