#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace vastrel {

inline constexpr int tray_icon_size = 32;

// The tray icon: a filled disc of radius 12.5 pixels with a one-pixel soft edge, red
// while recording and grey otherwise; RGBA bytes, rows from the top, colour not
// premultiplied.
using TrayIconPixels = std::array<uint8_t, tray_icon_size * tray_icon_size * 4>;
TrayIconPixels tray_icon_pixels(bool recording);

// Where the running recording's backlog lives and what it holds.
struct BacklogPlace {
    std::optional<std::filesystem::path> folder;  // none: in memory
    uint64_t bytes = 0;
};

// "vastrel: recording" or "vastrel: not recording", then "Memory: {} MB" when the
// process's own memory is known, then "Video buffer: up to {} MB" while recording, then
// "Backlog: in memory, {} MB" or "Backlog: {} MB on disk in {folder}" once the recording
// has a backlog; lines separated by a line feed.
std::string tooltip_text(bool recording, std::optional<uint64_t> memory_bytes, const Config& config,
                         const std::optional<BacklogPlace>& backlog = std::nullopt);

// Where the configured backlog goes and how long it is, for the usage text: "in memory,
// 120 s, up to 300 MB of video" or "on disk in {cache folder}, 120 s, up to 300 MB of video".
std::string configured_backlog_text(const Config& config);

// The most the video backlog can hold: seconds times Mbit/s over 8, in 32 bits.
uint32_t video_buffer_mb(const Config& config);

// Bytes in MiB, rounded to the nearest.
uint64_t rounded_mib(uint64_t bytes);

// The anonymous resident memory ("RssAnon:" in kB) of a /proc/<pid>/status text.
std::optional<uint64_t> rss_anon_bytes(std::string_view status_text);

// This process's anonymous resident memory: what it holds that is not backed by a file.
std::optional<uint64_t> process_memory_bytes();

}  // namespace vastrel
