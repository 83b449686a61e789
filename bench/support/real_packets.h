#pragma once

#include <chrono>
#include <vector>

#include "core/packet.h"

// Real packets for the benchmarks, made once and replayed with shifted timestamps: a
// producer faster than real time that still hands over what the encoders would.
namespace vastrel::bench {

inline constexpr int packets_fps = 60;
inline constexpr int gop_frames = 120;

struct Encoded {
    StreamDescription description;
    std::vector<AvPacketPtr> packets;
};

// One keyframe interval of 1280×720 noise at about 20 Mbit/s, the way a screen encoder
// hands it over (Annex B packets, global headers, no B-frames).
Encoded encode_gop();

// Two seconds of a stereo tone in AAC at 48 kHz, 192 kbit/s.
Encoded encode_audio();

// A copy of the packet with its own payload, moved by `shift` ticks.
AvPacketPtr own_copy(const AVPacket& packet, int64_t shift);

double seconds_since(std::chrono::steady_clock::time_point start);
double median(std::vector<double> values);

}  // namespace vastrel::bench
