/*
 * Rebuilds a codec header from the parameter sets inside a keyframe: split_annex_b cuts the
 * keyframe into units, and those of the needed types are copied out, each behind a four-byte start
 * code.
 */
#include "ff/stream_header.h"

#include <array>
#include <optional>

#include "ff/h264_stream.h"

namespace vastrel::ff {
namespace {

constexpr std::array<uint8_t, 4> start_code = {0, 0, 0, 1};

// The parameter-set NAL unit types a codec's header needs, in the order they are written.
struct HeaderKinds {
    std::vector<uint8_t> types;
    const char* names;
};

std::optional<HeaderKinds> header_kinds(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264:
        return HeaderKinds{{h264::nal_sps, h264::nal_pps}, "sequence and picture parameter sets"};
    case AV_CODEC_ID_HEVC:
        return HeaderKinds{{32, 33, 34}, "video, sequence and picture parameter sets"};
    default:
        return std::nullopt;
    }
}

uint8_t nal_type(AVCodecID codec, std::span<const uint8_t> nal)
{
    // HEVC keeps the type in the six bits below the top one (0x40 gives 32), H.264 in the low five
    // (0x67 gives 7). `nal` must not be empty.
    return codec == AV_CODEC_ID_HEVC ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
}

}  // namespace

Result<std::vector<uint8_t>> header_from_keyframe(AVCodecID codec, std::span<const uint8_t> keyframe)
{
    const auto kinds = header_kinds(codec);
    if (!kinds) {
        return fail("no codec header can be taken from a keyframe of {}", avcodec_get_name(codec));
    }
    const auto units = h264::split_annex_b(keyframe);
    std::vector<uint8_t> header;
    // Looping over types first fixes the output order whatever the keyframe's order; several sets
    // of one type are all kept. A keyframe without a leading start code yields no units and fails
    // at the first type.
    for (uint8_t type : kinds->types) {
        bool found = false;
        for (const auto& unit : units) {
            if (nal_type(codec, unit.bytes) == type) {
                header.insert(header.end(), start_code.begin(), start_code.end());
                header.insert(header.end(), unit.bytes.begin(), unit.bytes.end());
                found = true;
            }
        }
        if (!found) {
            return fail("the first keyframe lacks the {}", kinds->names);
        }
    }
    return header;
}

}  // namespace vastrel::ff
