/*
 * Keeps the held packets as runs of record indices in shared blocks, numbered by a sequence that
 * goes on counting through erasures. A lookup finds its run by binary search over those numbers.
 * Erasing advances a run's start and its number by the same amount, or later lookups would land on
 * the wrong record.
 */
#include "core/packet_queue.h"

#include <algorithm>

namespace vastrel {

void PacketQueue::push(const EncodedPacket& packet)
{
    // A new run starts empty at the packet's own index; the increment below makes it hold one
    // record.
    if (blocks_.empty() || blocks_.back().block != packet.block()) {
        const std::size_t index = packet.block()->index_of(*packet);
        blocks_.push_back(HeldBlock{.block = packet.block(), .sequence = next_sequence_, .first = index, .end = index});
    }
    ++blocks_.back().end;
    ++next_sequence_;
    bytes_ += static_cast<uint64_t>(packet->size);
}

const PacketRecord& PacketQueue::operator[](std::size_t index) const
{
    // With runs starting at 100, 105 and 112, index 7 means sequence 107, the third held record of
    // the run at 105. The index must be below size().
    const uint64_t sequence = blocks_.front().sequence + index;
    // The last block holding a record at or before that one.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), sequence,
                                        [](uint64_t wanted, const HeldBlock& held) { return wanted < held.sequence; });
    const HeldBlock& held = *std::prev(after);
    return held.block->record(held.first + static_cast<std::size_t>(sequence - held.sequence));
}

void PacketQueue::erase_front(std::size_t count)
{
    while (count > 0 && !blocks_.empty()) {
        HeldBlock& front = blocks_.front();
        const std::size_t dropped = std::min(count, front.end - front.first);
        // Sizes are subtracted before the run is popped, since that may release the block they are
        // read from.
        for (std::size_t i = front.first; i < front.first + dropped; ++i) {
            bytes_ -= static_cast<uint64_t>(front.block->record(i).size);
        }
        front.first += dropped;
        front.sequence += dropped;
        count -= dropped;
        if (front.first == front.end) {
            blocks_.pop_front();
        }
    }
}

PacketSnapshot PacketQueue::snapshot() const
{
    PacketSnapshot packets;
    packets.reserve(size());
    for (const HeldBlock& held : blocks_) {
        for (std::size_t i = held.first; i < held.end; ++i) {
            packets.emplace_back(held.block, &held.block->record(i));
        }
    }
    return packets;
}

}  // namespace vastrel
