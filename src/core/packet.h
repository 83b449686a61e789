#pragma once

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

// One encoded packet, shared between the live backlog and any snapshots; never
// modified once pushed (writers that need other timestamps work on a clone).
using EncodedPacket = std::shared_ptr<const AVPacket>;

// Frees the side data when it holds nothing but encoder statistics: libx264 attaches
// its quantiser statistics to every packet, which no container stores.
void drop_encoder_statistics(AVPacket& packet);

// A packet on its own, outside a backlog (whose streams keep theirs in blocks): drops
// the encoder statistics and moves the payload into a plain allocation that the handle
// owns. The held packet is not reference-counted, so av_packet_ref and av_packet_clone
// copy its payload.
EncodedPacket make_encoded_packet(AvPacketPtr packet);

// What an encoder hands over about its output stream.
struct StreamDescription {
    std::shared_ptr<const AVCodecParameters> parameters;
    AVRational time_base{0, 1};
};

// Receives each packet an encoder yields, in the encoder's order, taking ownership.
using PacketSink = std::function<void(AvPacketPtr)>;

}  // namespace vastrel
