#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"
#include "core/error.h"

namespace vastrel {

struct TrayMode {
    std::filesystem::path config_path;
};

struct ClipMode {
    uint64_t seconds = 15;
    std::filesystem::path config_path;
    bool sound = false;
};

struct SoundMode {
    bool bonus = false;
};

// An encoder left out is the one a recording with the default settings would open on the
// adapter: its first candidate that works (libx264 without a GPU).
struct RecordMode {
    std::optional<std::string> encoder;
    uint64_t seconds = 10;
    std::filesystem::path output = "record.mp4";
    std::optional<uint64_t> adapter;
    bool force_hdr = false;
};

struct SelftestMode {
    std::optional<std::string> encoder;
    std::filesystem::path output = "selftest.mp4";
};

struct AutostartMode {
    bool enable = true;
    std::filesystem::path config_path;
};

// Asks the running tray application to save: the whole backlog, or its last seconds;
// or, with `screenshot`, the newest recorded picture.
struct SaveMode {
    std::optional<uint32_t> last_seconds;
    bool screenshot = false;
};

using Mode = std::variant<TrayMode, ClipMode, SoundMode, RecordMode, SelftestMode, AutostartMode, SaveMode>;

// An unsigned 64-bit decimal: optional "+", then digits only.
Result<uint64_t> parse_unsigned(std::string_view text);

// --help, -h and --version as the first argument ask for a text instead of a mode;
// they are looked at before any mode, so none of them names a configuration file.
enum class InfoRequest { help, version };
std::optional<InfoRequest> info_request(std::span<const std::string> arguments);

// The short usage --help prints: the modes, then the configuration and log files in use.
std::string usage_text(const std::filesystem::path& config_path, const std::filesystem::path& log_path,
                       const Config& config);

// "vastrel 0.1.0", with the source's git description in brackets when there is one.
std::string version_text(std::string_view version, std::string_view source_description);

// Dispatches on the first argument (after the program path), filling absent
// arguments with their defaults; only a bad seconds number is an error.
Result<Mode> parse_command_line(std::span<const std::string> arguments,
                                const std::filesystem::path& default_config_path);

// "Error: …", then "Caused by:" and the causes, as printed on standard error.
std::string format_error_report(const Error& error);

}  // namespace vastrel
