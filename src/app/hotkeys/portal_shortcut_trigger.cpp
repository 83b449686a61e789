/*
 * Turns a parsed key combination into the trigger text that the portal code sends as the preferred
 * keys. The modifiers are written first, in a fixed order, and keysym_name adds the key: computed
 * for characters, keypad digits and function keys, looked up in a table for the other known keys.
 * There is no failure path, as an unlisted keysym is written as a number.
 */
#include "app/hotkeys/portal_shortcut_trigger.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include <fmt/format.h>

namespace vastrel {
namespace {

// The XKB names of the keys hotkey_text reads, beyond letters, digits and F-keys.
constexpr std::array<std::pair<uint32_t, const char*>, 31> named_keysyms{{
    {XK_Home, "Home"},
    {XK_End, "End"},
    {XK_Insert, "Insert"},
    {XK_Delete, "Delete"},
    {XK_Prior, "Page_Up"},
    {XK_Next, "Page_Down"},
    {XK_Pause, "Pause"},
    {XK_Scroll_Lock, "Scroll_Lock"},
    {XK_Print, "Print"},
    {XK_Up, "Up"},
    {XK_Down, "Down"},
    {XK_Left, "Left"},
    {XK_Right, "Right"},
    {XK_Escape, "Escape"},
    {XK_space, "space"},
    {XK_Tab, "Tab"},
    {XK_Return, "Return"},
    {XK_BackSpace, "BackSpace"},
    {XK_KP_Add, "KP_Add"},
    {XK_KP_Subtract, "KP_Subtract"},
    {XK_KP_Multiply, "KP_Multiply"},
    {XK_KP_Divide, "KP_Divide"},
    {XK_KP_Decimal, "KP_Decimal"},
    {XK_KP_Enter, "KP_Enter"},
    {XF86XK_AudioPlay, "XF86AudioPlay"},
    {XF86XK_AudioStop, "XF86AudioStop"},
    {XF86XK_AudioNext, "XF86AudioNext"},
    {XF86XK_AudioPrev, "XF86AudioPrev"},
    {XF86XK_AudioRaiseVolume, "XF86AudioRaiseVolume"},
    {XF86XK_AudioLowerVolume, "XF86AudioLowerVolume"},
    {XF86XK_AudioMute, "XF86AudioMute"},
}};

// Only lower-case letters count as characters here; the ranges are tried before the table, which
// is searched from front to back.
std::string keysym_name(uint32_t keysym)
{
    if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return std::string(1, static_cast<char>(keysym));  // Latin-1 keysyms are their characters
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return fmt::format("KP_{}", keysym - XK_KP_0);
    }
    if (keysym >= XK_F1 && keysym <= XK_F35) {
        // The function keysyms are consecutive: XK_F10 lies 9 above XK_F1, and adding 1 gives
        // "F10".
        return fmt::format("F{}", keysym - XK_F1 + 1);
    }
    for (const auto& [known, name] : named_keysyms) {
        if (known == keysym) {
            return name;
        }
    }
    // Keeps the result from ending without a key: XK_comma, for one, comes out as "0x2c".
    return fmt::format("0x{:x}", keysym);
}

}  // namespace

std::string portal_shortcut_trigger(const HotkeyCombination& combination)
{
    std::string trigger;
    // Each name brings its own "+", so Ctrl and Shift with F9 give "CTRL+SHIFT+F9", and a key
    // without modifiers stands alone.
    for (const auto& [modifier, name] : {std::pair{hotkey_ctrl, "CTRL+"}, std::pair{hotkey_alt, "ALT+"},
                                         std::pair{hotkey_shift, "SHIFT+"}, std::pair{hotkey_super, "LOGO+"}}) {
        if (combination.modifiers & modifier) {
            trigger += name;
        }
    }
    return trigger + keysym_name(combination.keysym);
}

}  // namespace vastrel
