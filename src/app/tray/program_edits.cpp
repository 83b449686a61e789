/*
 * Works out how the system audio lists system_only and system_leave_out change when a program is
 * chosen in the menu. program_edits looks the program up by index, asks the filter built from the
 * current settings whether it is taken, and flips that. Each edit carries a whole list, rewritten
 * as a TOML array, not a single name.
 */
#include "app/tray/program_edits.h"

#include <algorithm>

namespace vastrel {
namespace {

ConfigEdit audio_edit(std::string_view key, std::span<const std::string> names)
{
    return ConfigEdit{.section = "audio", .key = std::string(key), .value = toml_name_list(names)};
}

// The names of `list` that do not pick the program.
std::vector<std::string> without(const std::vector<std::string>& list, const audio::ProgramNames& program)
{
    std::vector<std::string> kept;
    std::ranges::copy_if(list, std::back_inserter(kept),
                         [&](const std::string& name) { return !audio::name_picks(name, program); });
    return kept;
}

std::vector<std::string> with(std::vector<std::string> list, const std::string& name)
{
    list.push_back(name);
    return list;
}

}  // namespace

std::string toml_name_list(std::span<const std::string> names)
{
    std::string text = "[";
    for (const auto& name : names) {
        // Text longer than the opening bracket means a name is already in, so a comma is due; no
        // names at all give [].
        text += (text.size() > 1 ? ", " : "") + toml_quote(name);
    }
    return text + "]";
}

std::optional<std::vector<ConfigEdit>> program_edits(const MenuAction& action, const Audio& settings,
                                                     std::span<const audio::ProgramNames> programs)
{
    if (std::holds_alternative<menu_action::AllPrograms>(action)) {
        return std::vector{audio_edit("system_leave_out", {}), audio_edit("system_only", {})};
    }
    const auto* chosen = std::get_if<menu_action::SystemProgram>(&action);
    if (chosen == nullptr || chosen->index >= programs.size()) {
        return std::nullopt;
    }
    const audio::ProgramNames& program = programs[chosen->index];
    const std::string& name = audio::shown_name(program);
    // Example: with system_only [a, b], choosing a leaves [b]. With [a] alone the rest would be
    // empty, so system_only stays and a is added to system_leave_out.
    if (audio::system_filter(settings).takes(program)) {
        // An only-list left empty would take every program.
        if (auto only = without(settings.system_only, program); !only.empty()) {
            return std::vector{audio_edit("system_only", only)};
        }
        return std::vector{audio_edit("system_leave_out", with(settings.system_leave_out, name))};
    }
    std::vector edits{audio_edit("system_leave_out", without(settings.system_leave_out, program))};
    // A non-empty only-list has to pick the program as well, or it would still be left out. The
    // name is added only when no entry picks it yet, which avoids duplicates.
    if (!settings.system_only.empty() && !audio::any_name_picks(settings.system_only, program)) {
        edits.push_back(audio_edit("system_only", with(settings.system_only, name)));
    }
    return edits;
}

}  // namespace vastrel
