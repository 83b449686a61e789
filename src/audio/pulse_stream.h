#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "audio/pulse_connection.h"
#include "core/error.h"

namespace vastrel::audio {

// One chunk as the server delivered it, 48 kHz stereo float.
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

// A record stream on one source, read by polling from one thread. The main loop's
// thread fills the stream's queue; read_chunk takes the lock only to copy one chunk out.
class PulseRecordStream {
public:
    static Result<std::unique_ptr<PulseRecordStream>> open(PulseConnection& connection, const std::string& source_name,
                                                           const std::string& stream_name);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // The next chunk, its samples copied into `samples` (2 floats per frame, left
    // first; left untouched for a hole); nothing when the queue is empty. Fails when
    // the stream or the connection has broken (the source vanished, the server ended).
    Result<std::optional<CapturedChunk>> read_chunk(std::vector<float>& samples);

private:
    PulseRecordStream(PulseConnection& connection, pa_stream* stream) : connection_(connection), stream_(stream) {}
    Result<> check_alive();
    Result<> update_timing();

    PulseConnection& connection_;
    pa_stream* stream_;
    bool timing_updated_ = false;
};

}  // namespace vastrel::audio
