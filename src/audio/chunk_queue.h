#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "audio/chunk_reader.h"

namespace vastrel::audio {

// Chunks on their way from a sound server's thread to the capture thread: a fixed
// ring of slots whose sample storage is reused, so a steady stream allocates nothing
// once every slot has been used. A reader that falls behind by more than the ring
// holds loses the oldest chunks, never the newest. Not locked: the owner locks.
class ChunkQueue {
public:
    explicit ChunkQueue(std::size_t slots);

    // Keeps a copy of `samples` (interleaved stereo) with the chunk's timing.
    void push(const CapturedChunk& chunk, std::span<const float> samples);
    // The oldest chunk, its samples copied into `samples`; nothing when empty.
    std::optional<CapturedChunk> pop(std::vector<float>& samples);

private:
    struct Slot {
        CapturedChunk chunk;
        std::vector<float> samples;
    };
    std::vector<Slot> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vastrel::audio
