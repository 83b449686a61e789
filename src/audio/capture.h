#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/program_filter.h"
#include "audio/source_buffer.h"
#include "audio/source_kind.h"
#include "config/config.h"

namespace vastrel::audio {

// The recording's stop request: set once by the owner, read by every audio thread.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// Everything one capture thread needs, moved into it when it starts.
struct CaptureInputs {
    SourceSelection selection;
    // Used for the microphone only.
    NoiseReduction level = NoiseReduction::off;
    std::shared_ptr<SourceBuffer> buffer;
    // The audio epoch: sample position 0.
    int64_t t0a = 0;
    // Which programs system audio and the own track record, followed while recording;
    // none: every program but us.
    std::shared_ptr<const SharedProgramFilter> programs = {};
};

// Body of one "audio capture" thread: records the source into its buffer until stop is
// set, never giving up. Each failure is logged once per distinct text and retried
// every 2 s; a change of the chosen device (checked every 2 s) reopens at once.
void run_capture(CaptureInputs inputs, StopFlag stop);

}  // namespace vastrel::audio
