#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/disk_blocks.h"
#include "core/error.h"
#include "core/packet.h"

namespace vastrel {

// The packets of a stream's disk part with from ≤ pts < to, in the blocks listed.
struct DiskRange {
    std::vector<DiskBlockView> blocks;
    int64_t from = INT64_MIN;
    int64_t to = INT64_MAX;
};

// Reads a range block by block: one block in memory at a time.
class DiskRangeReader {
public:
    explicit DiskRangeReader(const DiskRange& range);

    // The next packet of the range, null at its end; valid until the next call. A
    // record that does not check out fails: it was complete when it was written.
    Result<const AVPacket*> next();

private:
    const DiskRange& range_;
    std::size_t next_block_ = 0;
    std::vector<std::byte> bytes_;
    std::size_t position_ = 0;
    uint64_t file_offset_ = 0;  // of bytes_[0]
    bool done_ = false;
    AvPacketPtr packet_;
};

}  // namespace vastrel
