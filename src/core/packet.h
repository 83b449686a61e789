#pragma once

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/error.h"

namespace vastrel {

struct AvPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

struct AvCodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using AvCodecParametersPtr = std::unique_ptr<AVCodecParameters, AvCodecParametersDeleter>;

// What a clip needs of one stored packet; its payload and side data lie in its block
// (see PacketBlock).
struct PacketRecord {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int size = 0;  // payload bytes
    int flags = 0;
    uint32_t payload_offset = 0;   // in the block
    uint32_t side_data_elems = 0;  // AVPacketSideData entries after the payload; rarely any
};
static_assert(sizeof(PacketRecord) == 40);

class PacketBlock;

// One stored packet, shared between its block's other packets and any snapshots; never
// modified once stored (writers that need other timestamps work on a clone). Holding it
// keeps its block alive.
class EncodedPacket {
public:
    EncodedPacket() = default;
    EncodedPacket(std::shared_ptr<const PacketBlock> block, const PacketRecord* record)
        : block_(std::move(block)), record_(record)
    {
    }

    explicit operator bool() const { return record_ != nullptr; }
    const PacketRecord* operator->() const { return record_; }
    const PacketRecord& operator*() const { return *record_; }
    const std::shared_ptr<const PacketBlock>& block() const { return block_; }
    // The same stored packet, as for pointers.
    bool operator==(const EncodedPacket& other) const { return record_ == other.record_; }

    // The packet for a muxer or decoder to read: payload and side data point into the
    // block, no buffer reference, so a clone or av_packet_ref copies them. Never to be
    // unreferenced or freed.
    AVPacket view() const;

private:
    std::shared_ptr<const PacketBlock> block_;
    const PacketRecord* record_ = nullptr;
};

// Frees the side data when it holds nothing but encoder statistics: libx264 attaches
// its quantiser statistics to every packet, which no container stores.
void drop_encoder_statistics(AVPacket& packet);

// A packet on its own, outside a backlog (whose streams share large blocks): drops the
// encoder statistics and stores the rest in a block of just its size.
EncodedPacket make_encoded_packet(AvPacketPtr packet);

// What an encoder hands over about its output stream.
struct StreamDescription {
    std::shared_ptr<const AVCodecParameters> parameters;
    AVRational time_base{0, 1};
};

// Receives each packet an encoder yields, in the encoder's order, taking ownership.
using PacketSink = std::function<void(AvPacketPtr)>;

}  // namespace vastrel
