#pragma once

#include <cstdint>
#include <vector>

#include "config/config.h"
#include "video/display.h"

namespace vastrel {

struct OutputSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The encoded picture size: the monitor's own size unless [video] width is set, each
// side made even and at least 2, as 4:2:0 encoders need.
OutputSize output_size(const Video& video, int32_t monitor_width, int32_t monitor_height);

// The adapters to try for encoding: the monitor's own first, then every other adapter
// in enumeration order (which ends with the CPU pseudo-adapter).
std::vector<video::AdapterInfo> candidate_adapters(const video::MonitorInfo& monitor,
                                                   const std::vector<video::AdapterInfo>& adapters);

}  // namespace vastrel
