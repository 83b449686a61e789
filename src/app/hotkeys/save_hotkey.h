#pragma once

#include <optional>
#include <string_view>

#include "app/hotkeys/hotkey_facility.h"

namespace vastrel {

// Reads `[hotkeys] save` as written in the file and registers it. A text that does not
// read as a hotkey, or a combination the facility refuses, is logged as a warning and
// shown as a toast naming the text as written; nothing is registered then.
std::optional<HotkeyCombination> register_save_hotkey(HotkeyFacility& facility, std::string_view text);

}  // namespace vastrel
