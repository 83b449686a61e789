/*
 * Lays packets out in one fixed allocation: payloads and side data advance from the front, records
 * step down from the back, and the block is full when the two would meet. Appending does no size
 * check of its own, so the caller must have asked whether the packet fits or have sized the block
 * for it. The store does this for each packet and starts another block when the current one has no
 * room. Handles given out earlier keep the old block alive.
 */
#include "core/packet_block.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace vastrel {

namespace {

// The storage is a plain array of bytes, and its allocation guarantees just this alignment.
static_assert(alignof(PacketRecord) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(alignof(AVPacketSideData) <= alignof(PacketRecord));
// The storage is released as raw bytes, so no record's destructor runs.
static_assert(std::is_trivially_destructible_v<PacketRecord>);

constexpr std::size_t aligned(std::size_t offset)
{
    // With an alignment of 8, offset 13 becomes 16 and 16 stays 16.
    return (offset + alignof(PacketRecord) - 1) / alignof(PacketRecord) * alignof(PacketRecord);
}

}  // namespace

// Payloads lie back to back unaligned; side data, when there is any, follows its payload
// as an aligned array of entries, then their bytes.
std::size_t PacketBlock::bytes_end(std::size_t offset, const AVPacket& packet)
{
    std::size_t end = offset + static_cast<std::size_t>(packet.size);
    if (packet.side_data_elems > 0) {
        // With 24-byte entries and an alignment of 8, a 5-byte payload at offset 0 with one entry
        // of 3 bytes puts the array at 8, its bytes at 32 and the end at 35.
        end = aligned(end) + static_cast<std::size_t>(packet.side_data_elems) * sizeof(AVPacketSideData);
        for (int i = 0; i < packet.side_data_elems; ++i) {
            end += packet.side_data[i].size;
        }
    }
    return end;
}

std::size_t PacketBlock::room_for(const AVPacket& packet) { return aligned(bytes_end(0, packet)) + sizeof(PacketRecord); }

PacketBlock::PacketBlock(std::size_t size)
    : size_(aligned(size)), storage_(std::make_unique_for_overwrite<std::byte[]>(size_))
{
}

const PacketRecord* PacketBlock::records_end() const
{
    // Record 0 lies just below this address and later ones further down. The constructor rounds
    // the size up, which keeps them aligned.
    return std::launder(reinterpret_cast<const PacketRecord*>(storage_.get() + size_));
}

PacketRecord* PacketBlock::records_end() { return std::launder(reinterpret_cast<PacketRecord*>(storage_.get() + size_)); }

bool PacketBlock::fits(const AVPacket& packet) const
{
    return aligned(bytes_end(used_, packet)) + (count_ + 1) * sizeof(PacketRecord) <= size_;
}

const PacketRecord& PacketBlock::append(const AVPacket& packet)
{
    std::byte* payload = storage_.get() + used_;
    if (packet.size > 0) {
        std::memcpy(payload, packet.data, static_cast<std::size_t>(packet.size));
    }
    if (packet.side_data_elems > 0) {
        // This offset must match the one that bytes_end() reserves and side_data() reads from.
        auto* entries = reinterpret_cast<AVPacketSideData*>(storage_.get() +
                                                            aligned(used_ + static_cast<std::size_t>(packet.size)));
        auto* bytes = reinterpret_cast<uint8_t*>(entries + packet.side_data_elems);
        for (int i = 0; i < packet.side_data_elems; ++i) {
            const AVPacketSideData& entry = packet.side_data[i];
            if (entry.size > 0) {
                std::memcpy(bytes, entry.data, entry.size);
            }
            // The stored entry points at the copy in this block, so it does not depend on the
            // source packet's buffers.
            std::construct_at(entries + i, AVPacketSideData{.data = bytes, .size = entry.size, .type = entry.type});
            bytes += entry.size;
        }
    }
    PacketRecord* record = std::construct_at(records_end() - 1 - static_cast<std::ptrdiff_t>(count_),
                                             PacketRecord{.pts = packet.pts,
                                                          .dts = packet.dts,
                                                          .duration = packet.duration,
                                                          .size = packet.size,
                                                          .flags = packet.flags,
                                                          .payload_offset = static_cast<uint32_t>(used_),
                                                          .side_data_elems =
                                                              static_cast<uint32_t>(packet.side_data_elems)});
    // Moves on only now, because the record above takes the old value as its payload offset.
    used_ = bytes_end(used_, packet);
    ++count_;
    return *record;
}

const uint8_t* PacketBlock::payload(const PacketRecord& record) const
{
    return reinterpret_cast<const uint8_t*>(storage_.get() + record.payload_offset);
}

const AVPacketSideData* PacketBlock::side_data(const PacketRecord& record) const
{
    if (record.side_data_elems == 0) {
        return nullptr;
    }
    return std::launder(reinterpret_cast<const AVPacketSideData*>(
        storage_.get() + aligned(record.payload_offset + static_cast<std::size_t>(record.size))));
}

EncodedPacket PacketStore::store(const AVPacket& packet)
{
    if (!block_ || !block_->fits(packet)) {
        // A packet too large for the usual capacity gets a block of exactly its size. That leaves
        // no room for a second record, so the next packet starts a new block.
        block_ = std::make_shared<PacketBlock>(std::max(PacketBlock::capacity, PacketBlock::room_for(packet)));
    }
    const PacketRecord& record = block_->append(packet);
    return EncodedPacket(block_, &record);
}

}  // namespace vastrel
