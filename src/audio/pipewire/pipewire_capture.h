#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/chunk_reader.h"
#include "audio/program_filter.h"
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
    // `stream_name` is also the label of the capture's log lines.
    // Fails with "the sound server cannot leave out one program" when the sound server
    // is not PipeWire (no PipeWire core in the runtime folder, or one without audio).
    // Links the programs `programs` takes (all but us without one), and follows its
    // changes on every read.
    static Result<std::unique_ptr<PipeWireCapture>> open(const std::string& stream_name,
                                                         std::shared_ptr<const SharedProgramFilter> programs);
    ~PipeWireCapture() override;
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // Fails when the server went away or our stream broke.
    Result<std::optional<CapturedChunk>> read_chunk(std::vector<float>& samples) override;

    // What the capture records now, for the log.
    const ProgramFilter& filter() const { return filter_; }

    struct Graph;

private:
    PipeWireCapture(std::unique_ptr<Graph> graph, std::string label,
                    std::shared_ptr<const SharedProgramFilter> programs, uint64_t seen_version, ProgramFilter filter);
    // Re-links when the shared filter changed, and says so; capture thread only.
    void follow_filter();

    std::unique_ptr<Graph> graph_;
    const std::string label_;
    std::shared_ptr<const SharedProgramFilter> programs_;
    uint64_t seen_version_ = 0;
    ProgramFilter filter_;
};

}  // namespace vastrel::audio
