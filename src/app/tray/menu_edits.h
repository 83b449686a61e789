#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tray/menu_action.h"
#include "config/config.h"
#include "config/config_text.h"

namespace vastrel {

// The lines of the configuration file a menu choice changes, in the order they are to
// be written in one go. Nothing for a choice that is not a setting (save, open, reload,
// restore, quit) and for a microphone item beyond `microphone_names` (the list changed
// under the open menu). "Start at login" flips the value of the configuration in use.
std::optional<std::vector<ConfigEdit>> menu_edits(const MenuAction& action, const Config& config,
                                                  std::span<const std::string> microphone_names);

}  // namespace vastrel
