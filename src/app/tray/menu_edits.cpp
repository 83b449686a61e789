/*
 * Translates a menu choice into the configuration lines it changes. menu_edits visits the action
 * with EditRules, whose overloads build ConfigEdits from a section, a key and a value already
 * spelled as TOML. Nothing is written to the file here; the caller gets the edits, or nullopt when
 * the choice changes no setting.
 */
#include "app/tray/menu_edits.h"

#include <fmt/format.h>

namespace vastrel {
namespace {

using namespace menu_action;
using Edits = std::optional<std::vector<ConfigEdit>>;

ConfigEdit edit(std::string_view section, std::string_view key, std::string value)
{
    // The value is taken as it stands: strings must come through toml_quote, while numbers and
    // booleans go in bare.
    return ConfigEdit{.section = std::string(section), .key = std::string(key), .value = std::move(value)};
}

std::string decimal(uint64_t value) { return fmt::format("{}", value); }
std::string boolean(bool value) { return value ? "true" : "false"; }

// The edits of each kind of choice.
struct EditRules {
    // Both members only borrow the caller's data, which has to last for the visit.
    const Config& config;
    std::span<const std::string> microphone_names;

    Edits operator()(const BacklogSeconds& a) const
    {
        return std::vector{edit("backlog", "seconds", decimal(a.seconds))};
    }
    Edits operator()(const VideoBitrate& a) const
    {
        return std::vector{edit("video", "bitrate_mbit", decimal(a.mbit))};
    }
    Edits operator()(const Resolution& a) const
    {
        // Width and height change as a pair, so (0, 0) for the monitor's own size sets both keys
        // to 0.
        return std::vector{edit("video", "width", decimal(a.width)), edit("video", "height", decimal(a.height))};
    }
    Edits operator()(const FrameRate& a) const { return std::vector{edit("video", "fps", decimal(a.fps))}; }
    // A monitor chosen ends the recording of a window.
    Edits operator()(const Monitor& a) const
    {
        return std::vector{edit("video", "monitor", decimal(a.index)), edit("video", "window", "\"\"")};
    }
    // The monitor key keeps its value, unlike the opposite choice, which clears the window.
    Edits operator()(const Window& a) const { return std::vector{edit("video", "window", toml_quote(a.title))}; }
    // Leaves mic_device alone, so the chosen device's name stays in the file while the microphone
    // is off.
    Edits operator()(const MicOff&) const { return std::vector{edit("audio", "mic", boolean(false))}; }
    Edits operator()(const DefaultMic&) const
    {
        return std::vector{edit("audio", "mic", boolean(true)), edit("audio", "mic_device", "\"\"")};
    }
    Edits operator()(const MicDevice& a) const
    {
        // With two names, indices 0 and 1 pass and 2 yields nothing. The name is stored instead of
        // the index, so a later change in the list's order does not alter the setting.
        if (a.index >= microphone_names.size()) {
            return std::nullopt;
        }
        return std::vector{edit("audio", "mic", boolean(true)),
                           edit("audio", "mic_device", toml_quote(microphone_names[a.index]))};
    }
    Edits operator()(const NoiseReductionLevel& a) const
    {
        return std::vector{
            edit("audio", "mic_noise_reduction", toml_quote(spelling(a.level, noise_reduction_names)))};
    }
    Edits operator()(const StartAtLogin&) const
    {
        return std::vector{edit("general", "start_with_windows", boolean(!config.general.start_with_windows))};
    }
    // Overload resolution prefers the exact overloads above. A new setting action without one
    // compiles, lands here and changes nothing.
    Edits operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

Edits menu_edits(const MenuAction& action, const Config& config, std::span<const std::string> microphone_names)
{
    return std::visit(EditRules{config, microphone_names}, action);
}

}  // namespace vastrel
