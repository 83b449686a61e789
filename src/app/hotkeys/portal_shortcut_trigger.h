#pragma once

#include <string>

#include "app/hotkeys/hotkey_text.h"

namespace vastrel {

// The combination as the desktop portal's shortcuts syntax writes a trigger: the
// modifiers CTRL, ALT, SHIFT and LOGO in that order, then the key's XKB keysym name,
// joined with "+": "Alt+F10" gives "ALT+F10", "Win+Shift+S" gives "SHIFT+LOGO+s".
std::string portal_shortcut_trigger(const HotkeyCombination& combination);

}  // namespace vastrel
