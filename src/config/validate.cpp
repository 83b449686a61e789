#include <cmath>

#include <fmt/format.h>

#include "config/config_reader.h"
#include "config/decimal.h"
#include "config/toml_document.h"
#include "core/date_format.h"

namespace vastrel {
namespace {

// A value of a range rule, with its bounds; fires outside [min, max] and clamps.
template <typename T>
void clamp_rule(T& value, T min, T max, std::string_view name, std::vector<std::string>& messages)
{
    if (value >= min && value <= max) {
        return;
    }
    const T replacement = value < min ? min : max;
    messages.push_back(fmt::format("{} = {} is outside {} to {}, {} is used", name, value, min, max, replacement));
    value = replacement;
}

// The same parser as the clip namer, so an accepted pattern never falls back there.
bool is_valid_filename_pattern(std::string_view pattern)
{
    return !pattern.empty() && check_date_pattern(pattern).has_value();
}

}  // namespace

std::expected<Config, std::string> parse_config_text(std::string_view text)
{
    const auto document = parse_toml(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    return read_config_document(*document);
}

std::string format_gain(float gain_db) { return shortest_decimal(gain_db); }

std::vector<std::string> validate_config(Config& config)
{
    std::vector<std::string> messages;
    const uint32_t max_backlog = config.backlog.storage == Storage::disk ? Backlog::max_seconds_on_disk
                                                                         : Backlog::max_seconds_in_memory;
    clamp_rule<uint32_t>(config.backlog.seconds, 10, max_backlog, "backlog.seconds", messages);
    clamp_rule<uint32_t>(config.video.fps, 1, 240, "video.fps", messages);
    clamp_rule<uint32_t>(config.video.bitrate_mbit, 1, 300, "video.bitrate_mbit", messages);
    clamp_rule<uint32_t>(config.audio.bitrate_kbit, 64, 320, "audio.bitrate_kbit", messages);
    clamp_rule<uint32_t>(config.notify.volume, 0, 100, "notify.volume", messages);

    auto& video = config.video;
    constexpr uint32_t max_side = 8192;
    if (video.width > max_side || video.height > max_side || ((video.width == 0) != (video.height == 0))) {
        messages.push_back(
            fmt::format("video size {}x{} is not valid, the monitor size is used", video.width, video.height));
        video.width = 0;
        video.height = 0;
    }

    float& gain = config.audio.mic_gain_db;
    if (!std::isfinite(gain) || std::fabs(gain) > 40.0f) {
        messages.push_back(fmt::format("audio.mic_gain_db = {} is outside -40 to 40, 0 is used", format_gain(gain)));
        gain = 0.0f;
    }

    if (video.encoder == Encoder::qsv) {
        messages.push_back(R"(video.encoder = "qsv" is not supported, auto is used)");
        video.encoder = Encoder::auto_;
    }

    auto& filename = config.output.filename;
    if (!is_valid_filename_pattern(filename)) {
        messages.push_back(fmt::format(R"(output.filename = "{}" is not valid, the default is used)", filename));
        filename = default_filename_pattern;
    }

    // Against the longest backlog of this storage, not the configured one: a shorter backlog
    // only makes the clip shorter, and must not turn an untouched default into a complaint.
    clamp_rule<uint32_t>(config.hotkeys.save_last_seconds, 1, max_backlog, "hotkeys.save_last_seconds", messages);
    return messages;
}

}  // namespace vastrel
