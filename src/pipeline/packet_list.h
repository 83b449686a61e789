#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.h"
#include "core/packet.h"

namespace vastrel {

// The packets of the self-test and record modes, kept in encoder order instead of a
// backlog.
struct PacketList {
    std::vector<EncodedPacket> packets;

    PacketSink sink();
    uint64_t keyframes() const;
    uint64_t total_bytes() const;
    // Slots without a frame between consecutive packets.
    uint64_t skipped_slots() const;

    // One-stream MP4 whose timestamps are shifted back by `offset`.
    Result<> write_mp4(const std::filesystem::path& path, const StreamDescription& stream, int64_t offset) const;
};

}  // namespace vastrel
