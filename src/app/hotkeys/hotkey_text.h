#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

// The hotkey as the user writes it in the configuration ("Ctrl + Win + F9"), read into
// modifiers and one key. Keys are X keysyms, so the combination says which symbol to
// press, not where it sits on the keyboard; the hotkey facility finds the keys.
namespace vastrel {

enum HotkeyModifier : uint8_t { hotkey_alt = 1, hotkey_ctrl = 2, hotkey_shift = 4, hotkey_super = 8 };

struct HotkeyCombination {
    uint8_t modifiers = 0;  // HotkeyModifier bits
    uint32_t keysym = 0;
    bool operator==(const HotkeyCombination&) const = default;
};

// Each "+"-separated part trimmed of Unicode white space and lower-cased, "win" and
// "windows" replaced by "super", joined with "+" again: "Ctrl + Win + F9" gives
// "ctrl+super+f9".
std::string normalize_hotkey_text(std::string_view text);

// Reads a normalised text: modifiers first, the key last, nothing empty. The error says
// what is wrong; the caller names the text as the user wrote it.
Result<HotkeyCombination> parse_hotkey_text(std::string_view normalized);

// The name a keysym is known by here ("F10", "PrintScreen"); "keysym 0x…" for one
// that has none.
std::string hotkey_key_name(uint32_t keysym);

// The combination for messages: "Ctrl+Alt+Shift+Super+F10", modifiers in that order.
std::string describe_hotkey(const HotkeyCombination& combination);

}  // namespace vastrel
