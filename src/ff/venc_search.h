#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "ff/venc.h"
#include "ff/venc_failures.h"

namespace vastrel::ff {

using OpenEncoder =
    std::function<Result<VideoEncoder>(const std::string& name, AVBufferRef* device, const VideoParams& params)>;

// What the candidate search keeps beyond one call.
struct EncoderSearch {
    // Names the adapter in `failures`.
    std::string adapter;
    // The failures of this run: candidates found there are skipped, and those that fail
    // on their first pictures or later while recording are added. Must outlive every
    // encoder opened with it. Null: nothing is remembered.
    EncoderFailures* failures = nullptr;
    // How one candidate is opened. Tests stand in for a driver that fails only after
    // its encoder opened, which no encoder on a machine without a GPU does.
    OpenEncoder open = open_encoder_by_name;
};

// Opens the first encoder of the adapter's candidate list that works. A candidate is
// chosen only after a separate instance of it encoded a few pictures and gave a
// keyframe; when its extradata is empty, the codec header is taken from that keyframe.
Result<VideoEncoder> open_video_encoder(AVBufferRef* device, uint32_t vendor_id, const VideoParams& params,
                                        Codec codec, Encoder encoder, const EncoderSearch& search = {});

}  // namespace vastrel::ff
