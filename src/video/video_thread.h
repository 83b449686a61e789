#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/packet.h"
#include "ff/venc.h"
#include "video/capture.h"
#include "video/convert.h"

namespace vastrel::video {

// What the video thread owns: moved in at start, released when it ends.
struct VideoThreadParts {
    ff::VideoEncoder encoder;
    ScreenCapture capture;
    FrameConverter converter;
    PacketSink sink;
    uint32_t fps = 60;
    int64_t t0 = 0;
};

// What the video thread shares with the pipeline. `stop` is written by the owner;
// `capture_lost` only by this thread; `report_error` stores the first failure
// message of any recording thread (later ones are dropped by the pipeline).
struct VideoThreadShared {
    const std::atomic<bool>& stop;
    std::atomic<bool>& capture_lost;
    std::function<void(std::string)> report_error;
};

Result<> run_video_loop(ff::VideoEncoder& encoder, const ScreenCapture& capture, FrameConverter& converter,
                        uint32_t fps, int64_t t0, const std::atomic<bool>& stop, const PacketSink& sink);

// Turns the error that ended the loop into the pipeline's flags: capture_lost for
// the two capture-loss errors, and "video: {chain}" as the first error.
void report_video_failure(const Error& error, const VideoThreadShared& shared);

// The body of the "video" thread: names the thread, tries a higher priority, runs
// the loop and reports how it ended. Everything in `parts` is released on return.
void run_video_thread(VideoThreadParts parts, const VideoThreadShared& shared);

}  // namespace vastrel::video
