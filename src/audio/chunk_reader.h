#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"

namespace vastrel::audio {

// One chunk as the sound server delivered it, 48 kHz stereo float.
struct CapturedChunk {
    // Clock time of the first sample (monotonic 100-ns ticks).
    int64_t timestamp_ticks = 0;
    // False when the server could not yet say how old the data is; the timestamp is
    // then taken from the clock as now minus the chunk's length.
    bool timestamp_reliable = true;
    std::size_t frames = 0;
    // A hole in the stream: no samples were delivered for these frames.
    bool silent = false;
};

// A capture stream read by polling from the capture thread.
class ChunkReader {
public:
    virtual ~ChunkReader() = default;
    // The next chunk, its samples copied into `samples` (2 floats per frame, left
    // first; left untouched for a hole); nothing when no chunk is waiting. Fails when
    // the stream or the connection has broken.
    virtual Result<std::optional<CapturedChunk>> read_chunk(std::vector<float>& samples) = 0;
};

}  // namespace vastrel::audio
