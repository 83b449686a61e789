#include "core/packet.h"

#include "core/packet_block.h"

namespace vastrel {

AVPacket EncodedPacket::view() const
{
    AVPacket packet{};
    packet.pts = record_->pts;
    packet.dts = record_->dts;
    packet.duration = record_->duration;
    packet.flags = record_->flags;
    packet.size = record_->size;
    packet.pos = -1;
    packet.time_base = AVRational{0, 1};
    // FFmpeg's fields are not const; nothing that reads a view writes through them.
    packet.data = const_cast<uint8_t*>(block_->payload(*record_));
    packet.side_data = const_cast<AVPacketSideData*>(block_->side_data(*record_));
    packet.side_data_elems = static_cast<int>(record_->side_data_elems);
    return packet;
}

// Kept for a whole backlog, the statistics would cost two allocations per frame.
void drop_encoder_statistics(AVPacket& packet)
{
    for (int i = 0; i < packet.side_data_elems; ++i) {
        if (packet.side_data[i].type != AV_PKT_DATA_QUALITY_STATS) {
            return;
        }
    }
    av_packet_free_side_data(&packet);
}

EncodedPacket make_encoded_packet(AvPacketPtr packet)
{
    drop_encoder_statistics(*packet);
    auto block = std::make_shared<PacketBlock>(PacketBlock::room_for(*packet));
    const PacketRecord& record = block->append(*packet);
    return EncodedPacket(std::move(block), &record);
}

}  // namespace vastrel
