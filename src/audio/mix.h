#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/source_buffer.h"

namespace vastrel::audio {

// Renders one frame of a track into `mix` (2 × n floats for the n positions from
// `start`): silence, then each source's samples times its gain, summed in order
// without normalisation (the encoder limits the sum to full scale). Takes each
// source's lock in turn, never two at once.
void mix_frame(int64_t start, std::span<const std::shared_ptr<SourceBuffer>> sources,
               std::span<float> mix);

}  // namespace vastrel::audio
