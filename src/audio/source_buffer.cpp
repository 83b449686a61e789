#include "audio/source_buffer.h"

#include <algorithm>

namespace vastrel::audio {

namespace {

// Up to 40 ms of timestamp jitter either way is taken as continuous audio.
constexpr int64_t jitter_frames = 1920;
// A jump of 10 s or more starts the buffer afresh instead of filling it with silence.
constexpr int64_t reset_frames = 480'000;
// At most 10 s of stereo is kept (3.84 MB).
constexpr std::size_t cap_floats = 960'000;

}  // namespace

SourceBuffer::SourceBuffer(float gain) : gain_(gain) {}

void SourceBuffer::write_at(int64_t position, std::span<const float> block)
{
    // A stray odd float would shift left and right for good; a block is whole frames.
    block = block.first(block.size() & ~std::size_t{1});

    std::lock_guard lock(mutex_);
    const int64_t end_position = front_position_ + static_cast<int64_t>(samples_.size() / 2);
    const int64_t gap = position - end_position;
    std::size_t skip = 0;
    if (gap > jitter_frames) {
        if (samples_.empty() || gap >= reset_frames) {
            samples_.clear();
            front_position_ = position;
        } else {
            samples_.insert(samples_.end(), static_cast<std::size_t>(2 * gap), 0.0f);
        }
    } else if (gap < -jitter_frames) {
        skip = std::min(block.size(), static_cast<std::size_t>(-2 * gap));
    }
    samples_.insert(samples_.end(), block.begin() + static_cast<std::ptrdiff_t>(skip), block.end());

    if (samples_.size() > cap_floats) {
        const std::size_t excess = samples_.size() - cap_floats;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(excess));
        front_position_ += static_cast<int64_t>(excess / 2);
    }
}

void SourceBuffer::mix_into(int64_t start, std::span<float> mix)
{
    const int64_t frames = static_cast<int64_t>(mix.size() / 2);
    const int64_t end = start + frames;

    std::lock_guard lock(mutex_);
    if (front_position_ < start) {
        const auto stale = std::min(samples_.size(), static_cast<std::size_t>(2 * (start - front_position_)));
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(stale));
        front_position_ = start;
    }
    if (front_position_ < end) {
        const auto index = static_cast<std::size_t>(2 * (front_position_ - start));
        const std::size_t count = std::min(samples_.size(), 2 * static_cast<std::size_t>(frames) - index);
        auto source = samples_.begin();
        for (std::size_t i = 0; i < count; ++i, ++source) {
            mix[index + i] += *source * gain_;
        }
        samples_.erase(samples_.begin(), source);
        // The frame is spent even when the source delivered less than all of it.
        front_position_ = end;
    }
}

int64_t SourceBuffer::front_position() const
{
    std::lock_guard lock(mutex_);
    return front_position_;
}

std::size_t SourceBuffer::length() const
{
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace vastrel::audio
