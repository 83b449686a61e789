/*
 * Gathers encoded packets in memory in the order they arrive, derives figures from their flags,
 * sizes and timestamps, and can write them out as an MP4 file.
 */
#include "pipeline/packet_list.h"

#include "ff/mux.h"

namespace vastrel {

PacketSink PacketList::sink()
{
    // The sink holds a pointer to this list, so the list must not be moved or destroyed while the
    // sink is in use.
    return [this](AvPacketPtr packet) { packets.push_back(make_encoded_packet(std::move(packet))); };
}

uint64_t PacketList::keyframes() const
{
    uint64_t count = 0;
    for (const auto& packet : packets) {
        count += (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
    }
    return count;
}

uint64_t PacketList::total_bytes() const
{
    uint64_t bytes = 0;
    for (const auto& packet : packets) {
        bytes += static_cast<uint64_t>(packet->size);
    }
    return bytes;
}

uint64_t PacketList::skipped_slots() const
{
    uint64_t skipped = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        // Timestamps count slots: 4 followed by 7 gives 7 - 4 - 1 = 2 skipped. Equal or falling
        // timestamps give a negative gap, which counts as 0 instead of wrapping in the cast.
        const int64_t gap = packets[i]->pts - packets[i - 1]->pts - 1;
        skipped += gap > 0 ? static_cast<uint64_t>(gap) : 0;
    }
    return skipped;
}

Result<> PacketList::write_mp4(const std::filesystem::path& path, const StreamDescription& stream,
                               int64_t offset) const
{
    auto writer = ff::ClipWriter::open(path, std::span(&stream, 1));
    if (!writer) {
        return std::unexpected(writer.error());
    }
    for (const auto& packet : packets) {
        if (auto written = writer->write(0, packet.view(), offset); !written) {
            return written;
        }
    }
    return std::move(*writer).finish();
}

}  // namespace vastrel
