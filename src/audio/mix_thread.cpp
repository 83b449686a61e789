/*
 * Paces the encoding of the tracks by the clock. Each wake-up works out a target position, jumps
 * ahead if the backlog is too large, then mixes and encodes whole frames up to the target. One
 * position serves all tracks, which keeps their streams aligned.
 */
#include "audio/mix_thread.h"

#include <chrono>
#include <thread>

#include "audio/mix.h"
#include "core/clock.h"
#include "notify/log.h"

namespace vastrel::audio {
namespace {

// As often as the captures hand over samples; each wake-up encodes one or two frames.
constexpr auto mix_interval = std::chrono::milliseconds(30);

}  // namespace

// Staying behind the clock gives the captures time to deliver. The target is negative at first, so
// no frame is made until the lag has passed.
int64_t mix_target(int64_t now, int64_t t0a) { return clock_to_sample_position(now, t0a) - mix_lag_samples; }

std::optional<int64_t> skip_if_behind(int64_t& position, int64_t target)
{
    // A backlog of exactly the limit is still worked off frame by frame.
    if (target - position <= max_mix_backlog_samples) {
        return std::nullopt;
    }
    const int64_t skipped = target - position;
    position = target;
    return skipped;
}

void run_mix(std::vector<AudioTrack> tracks, std::vector<PacketSink> sinks, int64_t t0a, StopFlag stop,
             FailureReport report)
{
    if (tracks.empty()) {
        return;
    }
    // All tracks share the encoder settings, so one frame size serves all.
    const int frame_size = tracks.front().encoder.frame_size();
    std::vector<float> mix(2 * static_cast<std::size_t>(frame_size));
    const std::size_t track_count = std::min(tracks.size(), sinks.size());
    int64_t position = 0;

    while (!stop->load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(mix_interval);
        const int64_t target = mix_target(MediaClock::now(), t0a);
        if (const auto skipped = skip_if_behind(position, target)) {
            log::warn(log::audio, "audio: {} s skipped", *skipped / audio_sample_rate);
        }
        // Only whole frames are taken: with a frame size of 1024 and a target of 3000, frames
        // start at 0 and 1024, and 2048 waits for a later wake-up.
        while (position + frame_size <= target) {
            for (std::size_t i = 0; i < track_count; ++i) {
                mix_frame(position, tracks[i].sources, mix);
                if (auto encoded = tracks[i].encoder.encode(position, mix, sinks[i]); !encoded) {
                    report(fmt::format("audio: {}", encoded.error().to_string()));
                    return;
                }
            }
            position += frame_size;
        }
    }
}

}  // namespace vastrel::audio
