#pragma once

#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "ff/venc.h"
#include "ff/venc_search.h"
#include "video/display.h"

namespace vastrel {

struct ChosenEncoder {
    ff::VideoEncoder encoder;
    video::AdapterInfo adapter;
};

// The first encoder that works on the first of `adapters` that has one (see
// candidate_adapters: the monitor's own first, the CPU last), as the settings ask for
// it. Encoders that failed after opening are remembered for the life of the process,
// so that a restart of a failed recording moves on to the next candidate. `open` opens
// one candidate (tests stand in for a driver here). Fails with every adapter's reason.
Result<ChosenEncoder> open_on_first_adapter(const std::vector<video::AdapterInfo>& adapters,
                                            const ff::VideoParams& params, const Video& settings,
                                            const ff::OpenEncoder& open = ff::open_encoder_by_name);

}  // namespace vastrel
