#include "ff/venc_search.h"

#include <fmt/format.h>

#include <vector>

#include "ff/stream_header.h"
#include "ff/venc_candidates.h"
#include "notify/log.h"

namespace vastrel::ff {
namespace {

// Enough for a driver to take a keyframe and a predicted picture; the end of stream
// then makes every encoder give out what it holds.
constexpr int trial_pictures = 3;

std::string failure_key(const EncoderSearch& search, const std::string& name, const VideoParams& params)
{
    return fmt::format("{} {} {}x{} {} fps {} bit/s", search.adapter, name, params.width, params.height, params.fps,
                       params.bit_rate);
}

// Encodes a few black pictures on `encoder` to the end of stream and returns the first
// packet, which must be a keyframe.
Result<AvPacketPtr> first_keyframe(VideoEncoder& encoder)
{
    std::vector<AvPacketPtr> packets;
    const PacketSink sink = [&packets](AvPacketPtr packet) { packets.push_back(std::move(packet)); };
    for (int i = 0; i < trial_pictures; ++i) {
        auto picture = encoder.new_picture();
        if (!picture) {
            return std::unexpected(picture.error());
        }
        paint_black(**picture);
        auto frame = encoder.prepare(std::move(*picture));
        if (!frame) {
            return std::unexpected(frame.error());
        }
        (*frame)->pts = i;
        if (auto encoded = encoder.encode_frame(frame->get(), sink); !encoded) {
            return std::unexpected(encoded.error());
        }
    }
    if (auto drained = encoder.encode_frame(nullptr, sink); !drained) {
        return std::unexpected(drained.error());
    }
    if (packets.empty()) {
        return fail("no packet came out of {} pictures", trial_pictures);
    }
    if (!(packets.front()->flags & AV_PKT_FLAG_KEY)) {
        return fail("the first packet is not a keyframe");
    }
    return std::move(packets.front());
}

// Fills in the codec header of an encoder whose extradata stayed empty, from its trial's keyframe.
Result<> ensure_header(VideoEncoder& encoder, const AVPacket& keyframe)
{
    if (encoder.context().extradata_size > 0) {
        return {};
    }
    auto header = header_from_keyframe(encoder.context().codec_id,
                                       {keyframe.data, static_cast<size_t>(keyframe.size)});
    if (!header) {
        return std::unexpected(
            std::move(header.error()).context(fmt::format("{} gives no codec header", encoder.name())));
    }
    log::info(log::ff_venc, "{}: the codec header is taken from the first keyframe", encoder.name());
    return encoder.set_header(*header);
}

}  // namespace

Result<VideoEncoder> open_video_encoder(AVBufferRef* device, uint32_t vendor_id, const VideoParams& params,
                                        Codec codec, Encoder encoder, const EncoderSearch& search)
{
    const auto names = encoder_candidates(vendor_id, codec, encoder, params.width, params.height, params.fps);
    for (const std::string& name : names) {
        const std::string key = failure_key(search, name, params);
        if (search.failures != nullptr) {
            if (auto reason = search.failures->find(key)) {
                log::info(log::ff_venc, "{} is skipped, it failed earlier in this run: {}", name, *reason);
                continue;
            }
        }
        // A failure to open may pass (a busy GPU) and is only logged; one after opening
        // is the driver's and is remembered.
        const auto remember = [&](const Error& error) {
            log::info(log::ff_venc, "{}", error.to_string());
            if (search.failures != nullptr) {
                search.failures->add(key, error.to_string());
            }
        };
        AvPacketPtr keyframe;
        {
            // A trial instance, closed before the encoder that records is opened: some
            // GPUs allow only a few encoding sessions.
            auto trial = search.open(name, device, params);
            if (!trial) {
                log::info(log::ff_venc, "{}", trial.error().to_string());
                continue;
            }
            auto first = first_keyframe(*trial);
            if (!first) {
                remember(std::move(first.error()).context(fmt::format("first pictures of {}", name)));
                continue;
            }
            keyframe = std::move(*first);
        }
        auto opened = search.open(name, device, params);
        if (!opened) {
            log::info(log::ff_venc, "{}", opened.error().to_string());
            continue;
        }
        if (auto header = ensure_header(*opened, *keyframe); !header) {
            remember(header.error());
            continue;
        }
        if (search.failures != nullptr) {
            opened->report_failures_to([failures = search.failures, key, name](const Error& error) {
                failures->add(key, fmt::format("recording with {}: {}", name, error.to_string()));
            });
        }
        if (is_cpu_encoder(name)) {
            log::warn(log::ff_venc, "no hardware encoder works, encoding on the CPU with {}", name);
        }
        return opened;
    }
    return fail("no usable encoder, tried {}", fmt::join(names, ", "));
}

}  // namespace vastrel::ff
