#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/backlog.h"
#include "core/disk_range.h"
#include "core/error.h"

namespace vastrel {

// The packets of one clip stream, those on disk first, and the offset taken off their
// timestamps so the clip starts at 0. The packets in memory are a view into a
// StreamSnapshot, which must outlive it.
struct ClipInput {
    StreamDescription description;
    std::span<const EncodedPacket> packets;
    int64_t offset = 0;
    DiskRange disk = {};
};

// Which packets make up a clip: video from its first keyframe (or, for only the last
// seconds, a later one) to the end of the snapshot, each audio stream cut to the same
// span of time.
struct ClipPlan {
    std::vector<ClipInput> inputs;  // video first, then the audio streams in order
    int64_t start = 0;              // video time base
    int64_t end = 0;                // video time base, exclusive
    double seconds = 0;
};

// Fails with "the backlog holds no keyframe yet" when the video snapshot has no keyframe.
// A keyframe on disk counts where its block lists it (see BlockKey).
// Packets are expected in ascending pts in every snapshot.
//
// With `last_seconds` the clip starts at the last keyframe at or before that long before
// the end of the snapshot (which stands for the moment of the request), so it is at
// most one keyframe interval longer; a snapshot shorter than that is saved whole.
Result<ClipPlan> plan_clip(const StreamSnapshot& video, std::span<const StreamSnapshot> audio,
                           std::optional<uint32_t> last_seconds = std::nullopt);

// The order in which the packets of a plan go into the file: by pts − offset across the
// streams' time bases, the lower stream index first on equal times. Calls write(stream
// index, packet, offset) for each and stops at the first error, also one reading a block.
using ClipPacketWrite = std::function<Result<>(std::size_t stream_index, const AVPacket& packet, int64_t offset)>;
Result<> interleave_clip(const ClipPlan& plan, const ClipPacketWrite& write);

}  // namespace vastrel
