/*
 * Yields a range's packets one per call by parsing records out of the current block's bytes. Each
 * block is read from its last key at or before the range's start, so packets before the start are
 * parsed and skipped. The first packet at or past the range's end stops the walk, and later calls
 * then return null again.
 */
#include "core/disk_range.h"

#include <algorithm>

#include "core/backlog_record.h"

namespace vastrel {

namespace {

// Where reading a block for packets from `from` on may begin: at its last key at or
// before `from`, since pts ascend.
uint64_t start_offset(const BlockSummary& summary, int64_t from)
{
    // With keys at 0, 60 and 120 and `from` at 90, the search finds 120 and the step back gives
    // 60. If the first key already lies after `from`, reading begins at offset 0.
    const auto after = std::ranges::upper_bound(summary.keys, from, {}, &BlockKey::pts);
    return after == summary.keys.begin() ? 0 : std::prev(after)->offset;
}

}  // namespace

// Keeps a reference to the range, not a copy, so the range must outlive the reader.
DiskRangeReader::DiskRangeReader(const DiskRange& range) : range_(range), packet_(av_packet_alloc()) {}

Result<const AVPacket*> DiskRangeReader::next()
{
    if (!packet_) {
        return fail("av_packet_alloc failed");
    }
    while (!done_) {
        // Also true on the first call, when both are 0. A read that yields no bytes leads straight
        // on to the next block.
        if (position_ == bytes_.size()) {
            if (next_block_ == range_.blocks.size()) {
                done_ = true;
                break;
            }
            const DiskBlockView& block = range_.blocks[next_block_++];
            // The kernel reads the next blocks while this one is muxed.
            for (std::size_t ahead = next_block_; ahead < std::min(next_block_ + 4, range_.blocks.size()); ++ahead) {
                prefetch_block(range_.blocks[ahead]);
            }
            file_offset_ = start_offset(block.summary, range_.from);
            auto read = read_block(block, file_offset_);
            if (!read) {
                return std::unexpected(std::move(read).error());
            }
            bytes_ = std::move(*read);
            position_ = 0;
            continue;
        }
        const auto record = parse_record(std::span(bytes_).subspan(position_), RecordCheck::length);
        if (!record) {
            return fail("{} is damaged at byte {}", range_.blocks[next_block_ - 1].file->name(),
                        file_offset_ + position_);
        }
        position_ += record->length;
        if (record->header.pts < range_.from) {
            continue;
        }
        if (record->header.pts >= range_.to) {
            done_ = true;
            break;
        }
        if (auto filled = fill_packet(*record, *packet_); !filled) {
            return std::unexpected(std::move(filled).error());
        }
        return packet_.get();
    }
    av_packet_free_side_data(packet_.get());
    return nullptr;
}

}  // namespace vastrel
