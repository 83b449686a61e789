#pragma once

#include <cstddef>
#include <span>

namespace vastrel::audio {

// Samples per suppressor frame: 10 ms of 48 kHz mono.
inline constexpr std::size_t suppressor_frame_samples = 480;

// A noise suppressor for 48 kHz mono audio in the 16-bit sample scale (±32768).
// Each call denoises one frame in place, with one frame of latency (the frame that
// comes back is the denoised previous input), and returns the voice probability
// (0 to 1) measured on the frame that went in.
class Suppressor {
public:
    virtual ~Suppressor() = default;
    virtual float process(std::span<float, suppressor_frame_samples> frame) = 0;
};

}  // namespace vastrel::audio
