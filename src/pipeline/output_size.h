#pragma once

#include <cstdint>

#include "config/config.h"

namespace vastrel {

struct OutputSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The encoded picture size: the monitor's own size unless [video] width is set, each
// side made even and at least 2, as 4:2:0 encoders need.
OutputSize output_size(const Video& video, int32_t monitor_width, int32_t monitor_height);

}  // namespace vastrel
