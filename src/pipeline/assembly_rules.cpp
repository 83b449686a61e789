/*
 * Decides the encoded picture size and the order in which adapters are tried, as plain functions
 * of their arguments.
 */
#include "pipeline/assembly_rules.h"

#include <algorithm>

namespace vastrel {
namespace {

// Clearing the lowest bit rounds down: 1081 becomes 1080. Zero, negative sides and 1 to 3 all give
// 2.
uint32_t even_side(int64_t side)
{
    if (side < 3) {
        return 2;
    }
    return static_cast<uint32_t>(std::min<int64_t>(side, UINT32_MAX)) & ~uint32_t{1};
}

}  // namespace

OutputSize output_size(const Video& video, int32_t monitor_width, int32_t monitor_height)
{
    if (video.width == 0) {
        return {even_side(monitor_width), even_side(monitor_height)};
    }
    return {even_side(video.width), even_side(video.height)};
}

std::vector<video::AdapterInfo> candidate_adapters(const video::MonitorInfo& monitor,
                                                   const std::vector<video::AdapterInfo>& adapters)
{
    std::vector<video::AdapterInfo> candidates{monitor.adapter};
    for (const auto& adapter : adapters) {
        // Adapters are matched by node, so the monitor's own, already first, is not tried twice.
        if (adapter.node != monitor.adapter.node) {
            candidates.push_back(adapter);
        }
    }
    return candidates;
}

}  // namespace vastrel
