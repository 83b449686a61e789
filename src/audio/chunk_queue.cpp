/*
 * Implements the ring with a head index and a count, the next free slot being head plus count,
 * modulo the size.
 */
#include "audio/chunk_queue.h"

namespace vastrel::audio {

ChunkQueue::ChunkQueue(std::size_t slots) : slots_(slots) {}

void ChunkQueue::push(const CapturedChunk& chunk, std::span<const float> samples)
{
    // When full, the oldest slot is given up: with 4 slots and head 3, head becomes 0 and the new
    // chunk lands in slot 3.
    if (count_ == slots_.size()) {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.chunk = chunk;
    slot.samples.assign(samples.begin(), samples.end());
    ++count_;
}

std::optional<CapturedChunk> ChunkQueue::pop(std::vector<float>& samples)
{
    if (count_ == 0) {
        return std::nullopt;
    }
    const Slot& slot = slots_[head_];
    samples.assign(slot.samples.begin(), slot.samples.end());
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return slot.chunk;
}

}  // namespace vastrel::audio
