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

// Products are formed in 128 bits so that no uptime or recording length can overflow
// them; every quotient fits in 64 bits again.
constexpr int64_t scale_truncated(int64_t value, int64_t multiplier, int64_t divisor)
{
    return static_cast<int64_t>(static_cast<__int128>(value) * multiplier / divisor);
}

// The audio epoch lies one video frame period before the video epoch.
constexpr int64_t audio_epoch(int64_t t0, uint32_t fps)
{
    return t0 - MediaClock::ticks_per_second / fps;
}

constexpr int64_t clock_to_sample_position(int64_t t, int64_t t0a)
{
    return scale_truncated(t - t0a, audio_sample_rate, MediaClock::ticks_per_second);
}

constexpr int64_t sample_frames_to_ticks(int64_t frames)
{
    return scale_truncated(frames, MediaClock::ticks_per_second, audio_sample_rate);
}

constexpr int64_t frame_slot_due(int64_t t0, int64_t slot, uint32_t fps)
{
    return t0 + scale_truncated(slot, MediaClock::ticks_per_second, fps);
}

constexpr int64_t first_frame_slot(int64_t t, int64_t t0, uint32_t fps)
{
    const __int128 elapsed = t > t0 ? t - t0 : 0;
    const __int128 scaled = elapsed * fps;
    return static_cast<int64_t>((scaled + MediaClock::ticks_per_second - 1) /
                                MediaClock::ticks_per_second);
}

constexpr int64_t current_frame_slot(int64_t t, int64_t t0, uint32_t fps)
{
    return scale_truncated(t - t0, fps, MediaClock::ticks_per_second);
}

}  // namespace vastrel
