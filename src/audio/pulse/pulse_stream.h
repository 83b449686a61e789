#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "audio/chunk_reader.h"
#include "audio/pulse/pulse_connection.h"
#include "core/error.h"

namespace vastrel::audio {

// A record stream on one source, read by polling from one thread. The main loop's
// thread fills the stream's queue; read_chunk takes the lock only to copy one chunk out.
class PulseRecordStream final : public ChunkReader {
public:
    static Result<std::unique_ptr<PulseRecordStream>> open(PulseConnection& connection, const std::string& source_name,
                                                           const std::string& stream_name);
    ~PulseRecordStream() override;
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Fails when the source vanished or the server ended.
    Result<std::optional<CapturedChunk>> read_chunk(std::vector<float>& samples) override;

private:
    PulseRecordStream(PulseConnection& connection, pa_stream* stream) : connection_(connection), stream_(stream) {}
    Result<> check_alive();
    Result<> update_timing();

    PulseConnection& connection_;
    pa_stream* stream_;
    bool timing_updated_ = false;
};

}  // namespace vastrel::audio
