#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/chunk_reader.h"
#include "core/error.h"

namespace vastrel::audio {

// System audio without our own sounds, through PipeWire's native API: a capture stream
// of our own, linked to the output stream of every other program as programs come and
// go. Those streams keep playing to their outputs; our links only add one listener,
// and the server removes them with our connection.
//
// Threads: PipeWire's data thread appends each cycle's samples to a queue, its loop
// thread follows the graph and keeps the links; the capture thread only reads the
// queue and the failure, both behind one lock held for a copy.
class PipeWireCapture final : public ChunkReader {
public:
    // Fails with "the sound server cannot leave out one program" when the sound server
    // is not PipeWire (no PipeWire core in the runtime folder, or one without audio).
    static Result<std::unique_ptr<PipeWireCapture>> open(const std::string& stream_name);
    ~PipeWireCapture() override;
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // Fails when the server went away or our stream broke.
    Result<std::optional<CapturedChunk>> read_chunk(std::vector<float>& samples) override;

    struct Graph;

private:
    explicit PipeWireCapture(std::unique_ptr<Graph> graph);
    std::unique_ptr<Graph> graph_;
};

}  // namespace vastrel::audio
