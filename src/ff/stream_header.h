#pragma once

#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "core/error.h"

namespace vastrel::ff {

// The codec header (parameter sets in Annex B form) that a keyframe of an H.264 or HEVC
// stream carries in-band. Some VAAPI drivers cannot hand the header out globally, so
// FFmpeg leaves the extradata empty and the driver writes it before each keyframe
// instead; a clip's avcC or hvcC box is then filled from here. Fails when a parameter
// set the codec needs is missing, and for every other codec.
Result<std::vector<uint8_t>> header_from_keyframe(AVCodecID codec, std::span<const uint8_t> keyframe);

}  // namespace vastrel::ff
