#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/source_buffer.h"
#include "core/packet.h"
#include "ff/aenc.h"

namespace vastrel::audio {

// One audio stream of the recording: its sources mixed in order, then encoded.
struct AudioTrack {
    std::vector<std::shared_ptr<SourceBuffer>> sources;
    ff::AacEncoder encoder;
};

// Writes a thread's failure into the recording's set-once failure slot.
using FailureReport = std::function<void(std::string)>;

// The mix runs this far behind the clock so the capture threads can deliver first.
inline constexpr int64_t mix_lag_samples = 7'200;
// Falling further behind than this (two seconds) jumps ahead instead of catching up.
inline constexpr int64_t max_mix_backlog_samples = 96'000;

// The last sample position the mix may render at clock time `now`.
int64_t mix_target(int64_t now, int64_t t0a);

// When the position has fallen more than two seconds behind the target, moves it to
// the target and returns how many positions were skipped.
std::optional<int64_t> skip_if_behind(int64_t& position, int64_t target);

// Body of the "audio mix" thread: every 20 ms renders each track frame by frame up to
// the target, encodes it and hands the packets to the track's sink (track i to
// sinks[i], for as many tracks as there are sinks). Runs until stop is set or an
// encode fails, which is reported as "audio: {}".
void run_mix(std::vector<AudioTrack> tracks, std::vector<PacketSink> sinks, int64_t t0a, StopFlag stop,
             FailureReport report);

}  // namespace vastrel::audio
