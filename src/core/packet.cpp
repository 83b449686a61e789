#include "core/packet.h"

#include <cstring>


namespace vastrel {

namespace {

// Frees the packet, then, with the handle's control block, the payload it points into.
struct PayloadOwningDeleter {
    std::unique_ptr<uint8_t[]> payload;
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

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
    // An encoder's buffer adds a reference, a buffer header and 64 bytes of padding,
    // two of them aligned allocations; a backlog holds some 150 packets per second.
    // A plain copy of the payload costs its malloc header alone.
    auto payload = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(packet->size));
    if (packet->size > 0) {
        std::memcpy(payload.get(), packet->data, static_cast<std::size_t>(packet->size));
    }
    av_buffer_unref(&packet->buf);
    packet->data = payload.get();
    return EncodedPacket(packet.release(), PayloadOwningDeleter{std::move(payload)});
}

}  // namespace vastrel
