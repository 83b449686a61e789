#include "audio/noise_reducer.h"

#include <algorithm>
#include <cmath>

#include "audio/speex_suppressor.h"

namespace vastrel::audio {

namespace {

constexpr int64_t frame_samples = static_cast<int64_t>(suppressor_frame_samples);
// A frame with voice keeps the gate open for 230 ms of released frames.
constexpr unsigned hold_frames = 23;
// After this many silent frames in a row the suppressor hands back only silence (it
// answers one frame late, from a window that spans two): later silent frames skip it.
constexpr unsigned silent_frames_through_suppressor = 3;

float threshold_of(NoiseReduction level)
{
    switch (level) {
    case NoiseReduction::medium:
        return 0.5f;
    case NoiseReduction::high:
        return 0.8f;
    case NoiseReduction::max:
        return 0.95f;
    case NoiseReduction::off:
    case NoiseReduction::low:
        break;
    }
    return 0.0f;
}

bool gated(NoiseReduction level)
{
    return level == NoiseReduction::medium || level == NoiseReduction::high ||
           level == NoiseReduction::max;
}

// The channel average in the 16-bit scale. A device can deliver NaN, infinities or
// wild values; they are limited here so the suppressor's running state stays sane.
float to_suppressor_scale(float left, float right)
{
    const float mono = (left + right) * 16384.0f;
    if (std::isnan(mono)) {
        return 0.0f;
    }
    return std::clamp(mono, -32768.0f, 32767.0f);
}

}  // namespace

Result<NoiseReducer> NoiseReducer::open(NoiseReduction level)
{
    auto suppressor = open_speex_suppressor();
    if (!suppressor) {
        return std::unexpected(std::move(suppressor).error().context("noise suppressor"));
    }
    return NoiseReducer(level, std::move(*suppressor));
}

NoiseReducer::NoiseReducer(NoiseReduction level, std::unique_ptr<Suppressor> suppressor)
    : level_(level), suppressor_(std::move(suppressor)), threshold_(threshold_of(level))
{
}

NoiseReducer::Output NoiseReducer::process(int64_t position, std::span<const float> chunk)
{
    output_.clear();
    if (level_ == NoiseReduction::off) {
        output_.assign(chunk.begin(), chunk.end());
        return {position, output_};
    }

    // Output lags input by the suppressor's frame and by every frame in the delay line.
    int64_t output_position = position - static_cast<int64_t>(pending_) - frame_samples -
                              frame_samples * static_cast<int64_t>(delay_count_);
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
        input_frame_[pending_++] = to_suppressor_scale(chunk[i], chunk[i + 1]);
        if (pending_ < suppressor_frame_samples) {
            continue;
        }
        pending_ = 0;
        // Digital silence (a muted or idle device, a hole in the stream) costs nothing.
        const bool silent = std::ranges::all_of(input_frame_, [](float sample) { return sample == 0.0f; });
        silent_frames_ = silent ? silent_frames_ + 1 : 0;
        const float probability =
            silent_frames_ > silent_frames_through_suppressor ? 0.0f : suppressor_->process(input_frame_);
        if (!first_frame_done_) {
            // The first denoised frame covers the time before the source started.
            first_frame_done_ = true;
            output_position += frame_samples;
            continue;
        }
        if (!gated(level_)) {
            release(input_frame_);
            continue;
        }
        if (probability >= threshold_) {
            hold_ = hold_frames;
        }
        delay_line_[(delay_head_ + delay_count_) % delay_frames] = input_frame_;
        if (++delay_count_ < delay_frames) {
            continue;
        }
        Frame& frame = delay_line_[delay_head_];
        delay_head_ = (delay_head_ + 1) % delay_frames;
        --delay_count_;
        const float target = hold_ > 0 ? 1.0f : 0.0f;
        if (hold_ > 0) {
            --hold_;
        }
        // A 10 ms linear ramp from the last gain to the target, ending on the target.
        for (std::size_t k = 1; k <= frame.size(); ++k) {
            frame[k - 1] *= gate_gain_ + static_cast<float>(k) * (target - gate_gain_) /
                                             static_cast<float>(suppressor_frame_samples);
        }
        gate_gain_ = target;
        release(frame);
    }
    return {output_position, output_};
}

void NoiseReducer::release(const Frame& frame)
{
    for (const float sample : frame) {
        const float value = sample / 32768.0f;
        output_.push_back(value);
        output_.push_back(value);
    }
}

}  // namespace vastrel::audio
