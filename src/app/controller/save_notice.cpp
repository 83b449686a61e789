#include "app/controller/save_notice.h"

#include <algorithm>

#include <fmt/format.h>

namespace vastrel {

std::string clip_saved_title(double seconds, std::optional<uint64_t> size_bytes)
{
    if (!size_bytes) {
        return fmt::format("Clip saved ({:.0f} s)", seconds);
    }
    const uint64_t mib = std::max<uint64_t>((*size_bytes + 524'288) / 1'048'576, 1);
    return fmt::format("Clip saved ({:.0f} s, {} MB)", seconds, mib);
}

}  // namespace vastrel
