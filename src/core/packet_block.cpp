#include "core/packet_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vastrel {

namespace {

static_assert(alignof(AVPacket) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
constexpr std::size_t header_size = (sizeof(AVPacket) + alignof(AVPacket) - 1) / alignof(AVPacket) * alignof(AVPacket);

}  // namespace

std::size_t PacketBlock::footprint(std::size_t payload_size)
{
    // Each header starts aligned for an AVPacket.
    return header_size + (payload_size + alignof(AVPacket) - 1) / alignof(AVPacket) * alignof(AVPacket);
}

PacketBlock::PacketBlock(std::size_t payload_size)
    : size_(std::max(capacity, footprint(payload_size))),
      storage_(std::make_unique_for_overwrite<std::byte[]>(size_))
{
}

PacketBlock::~PacketBlock()
{
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        auto* packet = std::launder(reinterpret_cast<AVPacket*>(storage_.get() + offset));
        offset += footprint(static_cast<std::size_t>(packet->size));
        av_packet_free_side_data(packet);
        packet->~AVPacket();
    }
}

bool PacketBlock::fits(std::size_t payload_size) const { return used_ + footprint(payload_size) <= size_; }

const AVPacket* PacketBlock::append(AVPacket& packet)
{
    std::byte* at = storage_.get() + used_;
    const auto payload_size = static_cast<std::size_t>(packet.size);
    auto* held = new (at) AVPacket(packet);
    held->buf = nullptr;
    held->opaque_ref = nullptr;
    held->data = reinterpret_cast<uint8_t*>(at + header_size);
    if (payload_size > 0) {
        std::memcpy(held->data, packet.data, payload_size);
    }
    // The side data moves over; the encoder's packet is freed without it.
    packet.side_data = nullptr;
    packet.side_data_elems = 0;
    used_ += footprint(payload_size);
    ++count_;
    return held;
}

EncodedPacket PacketStore::store(AvPacketPtr packet)
{
    const auto payload_size = static_cast<std::size_t>(packet->size);
    if (!block_ || !block_->fits(payload_size)) {
        block_ = std::make_shared<PacketBlock>(payload_size);
    }
    // The handle shares the block's count: no allocation per packet.
    return EncodedPacket(block_, block_->append(*packet));
}

}  // namespace vastrel
