#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>

#include "core/clock.h"
#include "core/error.h"
#include "core/packet.h"
#include "ff/venc.h"
#include "video/capture.h"
#include "video/skipped_slot_log.h"

namespace vastrel::video {

inline constexpr std::string_view monitor_gone_text = "the monitor is no longer available";
inline constexpr std::string_view monitor_resized_text = "the size of the monitor has changed";

// What the loop needs of a capture: the newest frame, a wait for the next one and the
// two loss flags.
template <typename T>
concept FrameSource = requires(const T& source, const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline) {
    { source.latest_frame() } -> std::convertible_to<CapturedFramePtr>;
    source.wait_for_new_frame(seen, deadline);
    { source.closed() } -> std::convertible_to<bool>;
    { source.size_changed() } -> std::convertible_to<bool>;
};

// What the loop needs of a converter: a captured picture into an encoder picture.
template <typename T>
concept PictureConverter = requires(T& converter, const CapturedFrame& frame, AVFrame& destination) {
    { converter.convert(frame, destination) } -> std::same_as<Result<>>;
};

// Sleeps until the monotonic clock reaches `due_ticks` (100-ns ticks).
void sleep_until(int64_t due_ticks);

// Encodes one frame per slot of `fps` from `t0` until `stop`: waits for the slot's due
// time, jumps to the current slot when late (missed slots stay empty rather than being
// produced in a burst, and are counted in the log), stamps each frame with its slot
// number, and on stop sends the end of stream so that the last packets reach `sink`.
// Slots before the first captured frame produce nothing. While the capture keeps
// handing out the same frame, its converted picture is not converted anew but repeated
// (see encode_repeat); where a repeat needs no encoding, a still screen lets the thread
// sleep until a new frame comes or a tenth of a second has passed, and the slots in
// between get their repeats at once.
template <FrameSource Capture, PictureConverter Converter>
Result<> run_video_loop(ff::VideoEncoder& encoder, const Capture& capture, Converter& converter, uint32_t fps,
                        int64_t t0, const std::atomic<bool>& stop, const PacketSink& sink)
{
    int64_t frame_index = first_frame_slot(MediaClock::now(), t0, fps);
    // The captured frame behind `converted`, held weakly so that the capture's pool
    // gets its buffer back as soon as the slot lets go of it.
    std::weak_ptr<const CapturedFrame> converted_from;
    ff::AvFramePtr converted;
    bool still = false;  // the last slot repeated its picture
    const int64_t still_slots = std::max<int64_t>(1, fps / 10);
    SkippedSlotLog skipped;
    while (true) {
        if (stop.load(std::memory_order_relaxed)) {
            return encoder.encode_frame(nullptr, sink);
        }
        if (still) {
            const int64_t wake_slot = frame_index + still_slots;
            capture.wait_for_new_frame(converted_from, frame_slot_due(t0, wake_slot, fps));
            if (stop.load(std::memory_order_relaxed)) {
                // Asked to stop at some time during the wait: no slot after it is made up.
                return encoder.encode_frame(nullptr, sink);
            }
            // The slots it meant to sleep through repeat the picture, and so does the
            // current one when a new frame came after it was due; a wake-up later than
            // planned (the process was stopped) leaves the rest to be skipped below.
            const int64_t current = current_frame_slot(MediaClock::now(), t0, fps);
            const bool new_frame = !same_owner(capture.latest_frame(), converted_from);
            const int64_t last = std::min(new_frame ? current : current - 1, wake_slot - 1);
            for (; frame_index <= last; ++frame_index) {
                converted->pts = frame_index;
                if (auto encoded = encoder.encode_repeat(*converted, sink); !encoded) {
                    return encoded;
                }
            }
            still = false;
            continue;
        }
        const int64_t due = frame_slot_due(t0, frame_index, fps);
        if (due > MediaClock::now()) {
            sleep_until(due);
        }
        const int64_t now = MediaClock::now();
        const int64_t slot = std::max(frame_index, current_frame_slot(now, t0, fps));
        skipped.count(slot - frame_index, now);
        if (capture.closed()) {
            return fail("{}", monitor_gone_text);
        }
        if (capture.size_changed()) {
            return fail("{}", monitor_resized_text);
        }
        if (CapturedFramePtr frame = capture.latest_frame()) {
            const bool same_frame = converted && same_owner(frame, converted_from);
            if (!same_frame) {
                converted.reset();
                auto picture = encoder.new_picture();
                if (!picture) {
                    return std::unexpected(picture.error());
                }
                if (auto done = converter.convert(*frame, **picture); !done) {
                    return done;
                }
                auto prepared = encoder.prepare(std::move(*picture));
                if (!prepared) {
                    return std::unexpected(prepared.error());
                }
                converted = std::move(*prepared);
                converted_from = frame;
            }
            converted->pts = slot;
            auto encoded = same_frame ? encoder.encode_repeat(*converted, sink)
                                      : encoder.encode_frame(converted.get(), sink);
            if (!encoded) {
                return encoded;
            }
            // Only repeats that cost no encoding are worth batching: a burst of real
            // encodes would make the following slots late.
            still = same_frame && encoder.repeats_without_encoding();
        }
        frame_index = slot + 1;
    }
}

}  // namespace vastrel::video
