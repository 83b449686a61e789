#pragma once

#include <atomic>
#include <cstdint>

#include "core/error.h"
#include "core/packet.h"
#include "ff/venc.h"
#include "video/capture.h"
#include "video/convert.h"

namespace vastrel::video {

// Paced capture, conversion and encoding: one frame per slot of `fps` from t0, the
// newest captured picture each time, missed slots skipped. Returns on stop (after
// draining the encoder) or with the error that ended it.
Result<> run_video_loop(ff::VideoEncoder& encoder, ScreenCapture& capture, FrameConverter& converter, uint32_t fps,
                        int64_t t0, const std::atomic<bool>& stop, const PacketSink& sink);

}  // namespace vastrel::video
