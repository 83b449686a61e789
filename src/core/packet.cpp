#include "core/packet.h"

#include "ff/check.h"

namespace vastrel {

namespace {

// libx264 attaches its quantiser statistics to every packet. No container stores
// them, and kept for a whole backlog they cost two allocations per frame.
void drop_encoder_statistics(AVPacket& packet)
{
    for (int i = 0; i < packet.side_data_elems; ++i) {
        if (packet.side_data[i].type != AV_PKT_DATA_QUALITY_STATS) {
            return;
        }
    }
    av_packet_free_side_data(&packet);
}

}  // namespace

EncodedPacket make_encoded_packet(AvPacketPtr packet)
{
    drop_encoder_statistics(*packet);
    return EncodedPacket(packet.release(), AvPacketDeleter{});
}

Result<StreamDescription> describe_stream(const AVCodecContext& encoder)
{
    AvCodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters) {
        return fail("avcodec_parameters_alloc failed");
    }
    if (auto checked = ff::check_av(avcodec_parameters_from_context(parameters.get(), &encoder),
                                    "avcodec_parameters_from_context");
        !checked) {
        return std::unexpected(checked.error());
    }
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(std::move(parameters)),
                             encoder.time_base};
}

}  // namespace vastrel
