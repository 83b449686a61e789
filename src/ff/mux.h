#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/error.h"
#include "core/packet.h"

namespace vastrel::ff {

// Fails with the muxer's own texts for a path it cannot name: one that is not valid
// UTF-8 or that holds a NUL byte.
Result<> check_clip_file_name(const std::filesystem::path& path);

// Writes one MP4 clip through libavformat: streams in the order given, the index moved
// to the front of the file when it is finished ("+faststart"). Packets are copied by
// reference into the file, never re-encoded, and the caller's packets are not modified.
class ClipWriter {
public:
    // Creates the file at `path` and writes the header. The path must be valid UTF-8
    // without NUL bytes.
    static Result<ClipWriter> open(const std::filesystem::path& path,
                                   std::span<const StreamDescription> streams);

    // Writes a packet of stream `stream_index` with `offset` (in the stream's own time
    // base) taken off its pts and dts. A failed write closes the file without an index;
    // the writer is then spent.
    Result<> write(std::size_t stream_index, const AVPacket& packet, int64_t offset);

    // Writes the index and closes the file. A writer dropped without finish closes the
    // file as it is.
    Result<> finish() &&;

private:
    struct ContextDeleter {
        void operator()(AVFormatContext* context) const;
    };
    using ContextPtr = std::unique_ptr<AVFormatContext, ContextDeleter>;

    ClipWriter(ContextPtr context, std::vector<AVRational> source_time_bases)
        : context_(std::move(context)), source_time_bases_(std::move(source_time_bases))
    {
    }

    ContextPtr context_;
    std::vector<AVRational> source_time_bases_;  // per output stream, the packets' time base
};

}  // namespace vastrel::ff
