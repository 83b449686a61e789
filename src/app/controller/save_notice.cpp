/*
 * Words the titles of the toasts for saved and recovered clips, both through one helper so that
 * they stay alike.
 */
#include "app/controller/save_notice.h"

#include <algorithm>

#include <fmt/format.h>

namespace vastrel {

namespace {

std::string saved_title(std::string_view what, double seconds, std::optional<uint64_t> size_bytes)
{
    if (!size_bytes) {
        return fmt::format("{} ({:.0f} s)", what, seconds);
    }
    // Half a MiB is added before the division: 1,572,864 bytes give 2, one byte less gives 1.
    const uint64_t mib = std::max<uint64_t>((*size_bytes + 524'288) / 1'048'576, 1);
    return fmt::format("{} ({:.0f} s, {} MB)", what, seconds, mib);
}

}  // namespace

std::string clip_saved_title(double seconds, std::optional<uint64_t> size_bytes)
{
    return saved_title("Clip saved", seconds, size_bytes);
}

std::string recovered_clip_title(double seconds, std::optional<uint64_t> size_bytes)
{
    return saved_title("Recovered clip saved", seconds, size_bytes);
}

}  // namespace vastrel
