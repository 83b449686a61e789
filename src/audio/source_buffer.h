#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace vastrel::audio {

// The audio of one source on its way from the capture thread to the mix thread:
// interleaved stereo floats placed at sample positions (48 kHz stereo frames).
//
// Threads: the source's capture thread calls write_at, the mix thread calls mix_into.
// Each call holds the buffer's one lock for its whole run and nothing else, so the
// two sides never see a half-done step and no code holds two buffer locks at once.
class SourceBuffer {
public:
    // `gain` is the linear factor applied when mixing (1.0 for system audio).
    explicit SourceBuffer(float gain = 1.0f);

    // Places `block` (an even-length run of interleaved floats) so that its first
    // frame belongs at `position`: up to 40 ms of jitter either way is absorbed,
    // longer gaps become silence, longer overlaps are trimmed, a jump of 10 s or
    // more (or any jump into an empty buffer) starts afresh; at most 10 s are kept.
    void write_at(int64_t position, std::span<const float> block);

    // Adds the buffered samples of the frame of mix.size() / 2 positions beginning at
    // `start`, times the gain, into `mix`, and consumes them with anything older.
    void mix_into(int64_t start, std::span<float> mix);

    float gain() const { return gain_; }
    int64_t front_position() const;
    // Number of buffered floats (twice the number of stereo frames).
    std::size_t length() const;

private:
    mutable std::mutex mutex_;
    std::deque<float> samples_;
    int64_t front_position_ = 0;
    const float gain_;
};

}  // namespace vastrel::audio
