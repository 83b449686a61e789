/*
 * Produces what the tray reports about the program: the icon's pixels, the tooltip text and a line
 * describing the configured backlog. The texts share one estimate of the video buffer, computed
 * from backlog length and bitrate. The memory figure is read from the Linux process status and
 * stays optional throughout, so the tooltip simply leaves that line out when it cannot be
 * obtained.
 */
#include "app/tray/tray_status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace vastrel {

TrayIconPixels tray_icon_pixels(bool recording)
{
    const std::array<uint8_t, 3> colour = recording ? std::array<uint8_t, 3>{224, 40, 40}
                                                    : std::array<uint8_t, 3>{128, 128, 128};
    // The midpoint of pixels 0 to 31, so centre and radius have to change along with the icon
    // size.
    constexpr double centre = 15.5;
    constexpr double radius = 12.5;
    TrayIconPixels pixels{};
    for (int row = 0; row < tray_icon_size; ++row) {
        for (int column = 0; column < tray_icon_size; ++column) {
            const double distance = std::hypot(column - centre, row - centre);
            // Fades the rim over one pixel: up to a distance of 11.5 the disc is opaque, from 12.5
            // on it is transparent, and at 12.0 the coverage of 0.5 gives an alpha of 127.
            const double coverage = std::clamp(radius - distance, 0.0, 1.0);
            uint8_t* pixel = &pixels[static_cast<size_t>((row * tray_icon_size + column) * 4)];
            // The colour is written in full even where the pixel is transparent; only the fourth
            // byte carries the coverage.
            std::copy(colour.begin(), colour.end(), pixel);
            pixel[3] = static_cast<uint8_t>(std::clamp(coverage * 255.0, 0.0, 255.0));
        }
    }
    return pixels;
}

uint64_t rounded_mib(uint64_t bytes) { return (bytes + 524'288) / 1'048'576; }

// Seconds times megabits per second, divided by 8 for megabytes: 60 s at 20 Mbit/s give 150.
uint32_t video_buffer_mb(const Config& config)
{
    // 32-bit on purpose: the figure is a rough bound, and every valid setting fits.
    return static_cast<uint32_t>(config.backlog.seconds * config.video.bitrate_mbit) / 8;
}

std::string tooltip_text(bool recording, std::optional<uint64_t> memory_bytes, const Config& config,
                         const std::optional<BacklogPlace>& backlog)
{
    std::string text = recording ? "vastrel: recording" : "vastrel: not recording";
    if (memory_bytes) {
        text += fmt::format("\nMemory: {} MB", rounded_mib(*memory_bytes));
    }
    if (recording) {
        text += fmt::format("\nVideo buffer: up to {} MB", video_buffer_mb(config));
    }
    if (recording && backlog) {
        // The presence of a folder picks the wording, so this reports where the backlog is now,
        // whereas configured_backlog_text goes by the storage setting.
        text += backlog->folder
                    ? fmt::format("\nBacklog: {} MB on disk in {}", rounded_mib(backlog->bytes), backlog->folder->string())
                    : fmt::format("\nBacklog: in memory, {} MB", rounded_mib(backlog->bytes));
    }
    return text;
}

std::string configured_backlog_text(const Config& config)
{
    const std::string length =
        fmt::format("{} s, up to {} MB of video", config.backlog.seconds, video_buffer_mb(config));
    return config.backlog.storage == Storage::disk ? fmt::format("on disk in {}, {}", cache_dir().string(), length)
                                                   : "in memory, " + length;
}

std::optional<uint64_t> rss_anon_bytes(std::string_view status_text)
{
    constexpr std::string_view key = "RssAnon:";
    size_t at = 0;
    while (at < status_text.size()) {
        // A last line without a newline ends at the end of the text; `at` then moves past the size
        // and the loop stops.
        const size_t end = std::min(status_text.find('\n', at), status_text.size());
        std::string_view line = status_text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) {
            continue;
        }
        line.remove_prefix(key.size());
        const size_t digits = line.find_first_not_of(" \t");
        if (digits == std::string_view::npos) {
            return std::nullopt;
        }
        uint64_t kib = 0;
        const auto parsed = std::from_chars(line.data() + digits, line.data() + line.size(), kib);
        // The number must parse without overflow and be followed by exactly " kB"; anything else
        // yields no value instead of a wrong figure. A line with "2048 kB" gives 2,097,152 bytes.
        if (parsed.ec != std::errc() || std::string_view(parsed.ptr, line.data() + line.size()) != " kB") {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> process_memory_bytes()
{
    std::ifstream file("/proc/self/status");
    if (!file) {
        return std::nullopt;
    }
    std::stringstream text;
    // Read as a stream to its end, because files under /proc report a size of zero.
    text << file.rdbuf();
    return rss_anon_bytes(text.str());
}

}  // namespace vastrel
