#pragma once

#include <optional>
#include <span>
#include <vector>

#include "app/tray/menu_action.h"
#include "audio/program_filter.h"
#include "config/config.h"
#include "config/config_text.h"

namespace vastrel {

// The lines of the configuration file a System audio choice changes: "All programs"
// empties both lists; a program that is recorded is left out (taken from the only-list
// when others stay in it, else added to the leave-out list), one that is left out is
// recorded (taken from the leave-out list, and added to a non-empty only-list). Nothing
// for another action, or a program beyond `programs` (the list changed under the open
// menu).
std::optional<std::vector<ConfigEdit>> program_edits(const MenuAction& action, const Audio& settings,
                                                     std::span<const audio::ProgramNames> programs);

// A list of names as a TOML array: ["a", "b"].
std::string toml_name_list(std::span<const std::string> names);

}  // namespace vastrel
