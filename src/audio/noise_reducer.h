#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/suppressor.h"
#include "config/config.h"
#include "core/error.h"

namespace vastrel::audio {

// Denoises the microphone and, from level medium up, gates it by voice: the
// channel average goes through the suppressor in 480-sample frames; gated levels
// hold three denoised frames back so the gate opens 20 ms before the voice is heard.
// The output is mono, duplicated to both channels, at a position that accounts for
// the frames held back. Level off passes chunks through unchanged. Long digital
// silence is passed on as silence without the suppressor's work.
//
// Threads: owned and used by one capture thread only.
class NoiseReducer {
public:
    // The stereo output of one chunk and the sample position of its first frame.
    // `samples` stays valid until the next call of process.
    struct Output {
        int64_t position = 0;
        std::span<const float> samples;
    };

    // A reducer for `level` with the SpeexDSP suppressor.
    static Result<NoiseReducer> open(NoiseReduction level);

    NoiseReducer(NoiseReduction level, std::unique_ptr<Suppressor> suppressor);

    // One captured chunk of interleaved stereo floats whose first frame lies at
    // `position`. Non-finite or out-of-range input is limited before it reaches the
    // suppressor, so it cannot poison later frames.
    Output process(int64_t position, std::span<const float> chunk);

private:
    using Frame = std::array<float, suppressor_frame_samples>;
    // Frames the gate holds back: it decides on a frame two frames before the newest.
    static constexpr std::size_t delay_frames = 3;

    void release(const Frame& frame);

    NoiseReduction level_;
    std::unique_ptr<Suppressor> suppressor_;
    Frame input_frame_{};
    std::size_t pending_ = 0;
    bool first_frame_done_ = false;
    float threshold_ = 0.0f;
    // Ring of the denoised frames waiting for the gate (reused, no allocation per frame).
    std::array<Frame, delay_frames> delay_line_{};
    std::size_t delay_head_ = 0;
    std::size_t delay_count_ = 0;
    unsigned hold_ = 0;
    unsigned silent_frames_ = 0;  // all-zero input frames in a row
    float gate_gain_ = 0.0f;
    std::vector<float> output_;
};

}  // namespace vastrel::audio
