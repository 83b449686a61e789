/*
 * Clears the caller's reused frame, then has each source add its samples from the same start
 * position.
 */
#include "audio/mix.h"

#include <algorithm>

namespace vastrel::audio {

void mix_frame(int64_t start, std::span<const std::shared_ptr<SourceBuffer>> sources,
               std::span<float> mix)
{
    std::ranges::fill(mix, 0.0f);
    for (const auto& source : sources) {
        source->mix_into(start, mix);
    }
}

}  // namespace vastrel::audio
