#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

enum class Codec { auto_, h264, hevc, av1 };
enum class Encoder { auto_, amf, nvenc, qsv };
enum class Tracks { mixed, separate };
enum class NoiseReduction { off, low, medium, high, max };
enum class Storage { memory, disk };

// File spellings, in declaration order of each enumeration.
inline constexpr std::array<std::string_view, 4> codec_names{"auto", "h264", "hevc", "av1"};
inline constexpr std::array<std::string_view, 4> encoder_names{"auto", "amf", "nvenc", "qsv"};
inline constexpr std::array<std::string_view, 2> tracks_names{"mixed", "separate"};
inline constexpr std::array<std::string_view, 5> noise_reduction_names{"off", "low", "medium", "high", "max"};
inline constexpr std::array<std::string_view, 2> storage_names{"memory", "disk"};

template <typename Enum, std::size_t N>
constexpr std::string_view spelling(Enum value, const std::array<std::string_view, N>& names)
{
    return names[static_cast<std::size_t>(value)];
}

template <typename Enum, std::size_t N>
constexpr std::optional<Enum> parse_spelling(std::string_view text, const std::array<std::string_view, N>& names)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

inline constexpr std::string_view default_filename_pattern = "vastrel_%Y-%m-%d_%H-%M-%S";

struct General {
    bool start_with_windows = false;
    bool operator==(const General&) const = default;
};

struct Hotkeys {
    std::string save = "Alt+F10";
    // Saves only the last save_last_seconds; empty: no such hotkey.
    std::string save_last;
    uint32_t save_last_seconds = 30;
    // Writes the newest captured picture as a PNG; empty: no such hotkey.
    std::string screenshot;
    bool operator==(const Hotkeys&) const = default;
};

struct Output {
    std::string dir;
    std::string filename{default_filename_pattern};
    bool operator==(const Output&) const = default;
};

struct Backlog {
    // The longest backlog in memory, and on disk, where memory does not grow with it.
    static constexpr uint32_t max_seconds_in_memory = 600;
    static constexpr uint32_t max_seconds_on_disk = 3600;

    uint32_t seconds = 120;
    // Each save empties the backlog, so that clips do not overlap.
    bool clear_after_save = false;
    Storage storage = Storage::memory;
    bool operator==(const Backlog&) const = default;
};

struct Video {
    uint64_t monitor = 0;
    // Part of a window's title or program name: that window is recorded instead of a
    // monitor. Empty: the monitor.
    std::string window = {};
    // Records the monitor holding the focused window (X11).
    bool follow_focus = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 60;
    Codec codec = Codec::auto_;
    Encoder encoder = Encoder::auto_;
    uint32_t bitrate_mbit = 20;
    bool cursor = true;
    bool operator==(const Video&) const = default;
};

struct Audio {
    bool system = true;
    // Programs by name, matched as audio/program_filter.h says: left out of system audio,
    // and, when not empty, the only ones in it.
    std::vector<std::string> system_leave_out;
    std::vector<std::string> system_only;
    bool mic = true;
    std::string mic_device;
    Tracks tracks = Tracks::mixed;
    // With separate tracks: programs recorded on a track of their own, not in system audio.
    std::vector<std::string> own_track;
    float mic_gain_db = 0.0f;
    NoiseReduction mic_noise_reduction = NoiseReduction::low;
    uint32_t bitrate_kbit = 192;
    bool operator==(const Audio&) const = default;
};

struct Notify {
    bool sound = true;
    bool toast = true;
    uint32_t volume = 15;
    bool operator==(const Notify&) const = default;
};

// Every setting of the program; a default-constructed Config holds every default.
struct Config {
    General general;
    Hotkeys hotkeys;
    Output output;
    Backlog backlog;
    Video video;
    Audio audio;
    Notify notify;
    bool operator==(const Config&) const = default;
};

// The data folder: $XDG_CONFIG_HOME/vastrel, else $HOME/.config/vastrel, else "vastrel".
// An XDG variable holding a relative path counts as unset, as the XDG rules say.
std::filesystem::path config_dir();
std::filesystem::path default_config_path();
std::filesystem::path log_file_path();

// The folder for files that live as long as the session: $XDG_RUNTIME_DIR, else the
// data folder.
std::filesystem::path runtime_dir();

// The folder of the disk backlogs: $XDG_CACHE_HOME/vastrel, else $HOME/.cache/vastrel,
// else the data folder.
std::filesystem::path cache_dir();

// The folder clips go to: [output] dir, where a leading "~/" stands for the home
// folder, else the XDG videos folder joined with "vastrel".
std::filesystem::path output_dir(const Config& config);

}  // namespace vastrel
