/*
 * Tracks the part of a stream's window that lies on disk: a queue of blocks, oldest first, and a
 * front pts before which nothing counts. Moving the front drops the blocks wholly before it.
 * Dropped blocks are handed to the caller rather than destroyed here, because releasing the last
 * reference to a block deletes its file.
 */
#include "core/disk_part.h"

#include <algorithm>
#include <optional>

namespace vastrel {

// The first record, also after clear(), must bring its new_file, as back() needs a block.
void DiskPart::add(std::shared_ptr<const BlockFile> new_file, const AVPacket& packet, uint64_t record_length)
{
    if (new_file) {
        blocks_.push_back(DiskBlockView{std::move(new_file), {}});
    }
    blocks_.back().summary.add(packet, record_length);
}

// Moves the front to the last listed key at or before `limit`. With keys 0 and 50 in one block,
// 100 and 150 in the next, and limit 120, the cut goes from 50 to 100 and the walk ends at 150.
void DiskPart::trim(int64_t limit, std::vector<DiskBlockView>& dropped)
{
    // Limits grow with the pts, so the walk from the front ends at the first key past
    // the limit, at most a keyframe interval on.
    std::optional<int64_t> cut;
    for (const DiskBlockView& block : blocks_) {
        const auto& keys = block.summary.keys;
        const auto past = std::ranges::upper_bound(keys, limit, {}, &BlockKey::pts);
        // Keys before the front are passed over, so the front never moves back.
        if (past != keys.begin() && std::prev(past)->pts >= front_) {
            cut = std::prev(past)->pts;
        }
        if (past != keys.end()) {
            break;
        }
    }
    if (cut) {
        front_ = *cut;
        drop_passed(dropped);
    }
}

void DiskPart::forget_before(int64_t pts, std::vector<DiskBlockView>& dropped)
{
    front_ = std::max(front_, pts);
    drop_passed(dropped);
}

void DiskPart::clear(std::vector<DiskBlockView>& dropped)
{
    std::ranges::move(blocks_, std::back_inserter(dropped));
    blocks_.clear();
}

void DiskPart::drop_passed(std::vector<DiskBlockView>& dropped)
{
    // The newest block stays whatever the front: the writer goes on appending to it.
    while (blocks_.size() > 1 && blocks_.front().summary.last_pts < front_) {
        dropped.push_back(std::move(blocks_.front()));
        blocks_.pop_front();
    }
}

// Keys ascend in pts, so the last one of a block decides for the block.
bool DiskPart::holds_key() const
{
    return std::ranges::any_of(blocks_, [this](const DiskBlockView& block) {
        return !block.summary.keys.empty() && block.summary.keys.back().pts >= front_;
    });
}

uint64_t DiskPart::bytes() const
{
    uint64_t total = 0;
    for (const DiskBlockView& block : blocks_) {
        total += block.summary.last_pts < front_ ? 0 : block.summary.payload_bytes;
    }
    // A sole block that lies before the front was counted as 0 above, and subtracting from that
    // would wrap.
    if (!blocks_.empty() && blocks_.front().summary.last_pts >= front_) {
        const auto& keys = blocks_.front().summary.keys;
        const auto after = std::ranges::upper_bound(keys, front_, {}, &BlockKey::pts);
        if (after != keys.begin()) {
            // Counts from the last key at or before the front: with 5000 payload bytes, 3000 of
            // them before that key, 2000 remain.
            total -= std::prev(after)->bytes_before;
        }
    }
    return total;
}

// The copied views share ownership of the files, so these outlast a later trim.
DiskSnapshot DiskPart::snapshot() const { return DiskSnapshot{{blocks_.begin(), blocks_.end()}, front_}; }

}  // namespace vastrel
