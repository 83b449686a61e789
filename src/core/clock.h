#pragma once

#include <cstdint>

namespace vastrel {

// One monotonic clock for all timing: CLOCK_MONOTONIC in 100-ns ticks. PulseAudio's
// own timestamps use the same clock, so audio and video share one timeline.
class MediaClock {
public:
    static constexpr int64_t ticks_per_second = 10'000'000;
    static int64_t now();
};

constexpr int64_t audio_sample_rate = 48'000;

// The audio epoch lies one video frame period before the video epoch.
constexpr int64_t audio_epoch(int64_t t0, uint32_t fps)
{
    return t0 - MediaClock::ticks_per_second / fps;
}

constexpr int64_t clock_to_sample_position(int64_t t, int64_t t0a)
{
    return (t - t0a) * audio_sample_rate / MediaClock::ticks_per_second;
}

constexpr int64_t sample_frames_to_ticks(int64_t frames)
{
    return frames * MediaClock::ticks_per_second / audio_sample_rate;
}

constexpr int64_t frame_slot_due(int64_t t0, int64_t slot, uint32_t fps)
{
    return t0 + slot * MediaClock::ticks_per_second / fps;
}

constexpr int64_t first_frame_slot(int64_t t, int64_t t0, uint32_t fps)
{
    const int64_t elapsed = t > t0 ? t - t0 : 0;
    const int64_t scaled = elapsed * fps;
    return (scaled + MediaClock::ticks_per_second - 1) / MediaClock::ticks_per_second;
}

constexpr int64_t current_frame_slot(int64_t t, int64_t t0, uint32_t fps)
{
    return (t - t0) * fps / MediaClock::ticks_per_second;
}

}  // namespace vastrel
