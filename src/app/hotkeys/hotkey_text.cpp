/*
 * Translates between the hotkey text of the configuration and a set of modifier bits with one X
 * keysym. Text goes through normalize_hotkey_text() first and parse_hotkey_text() second, because
 * the matching below expects lower case and knows "win" only as "super". The way back, for
 * messages, starts from the combination and picks one fixed name for each key, so aliases are not
 * preserved. Reading and naming share the table of named keys and the function key limit, which
 * have to stay in step with the patterns handled in code.
 */
#include "app/hotkeys/hotkey_text.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <optional>
#include <vector>

#include "config/config_text.h"

namespace vastrel {
namespace {

struct NamedKey {
    std::string_view name;  // as shown in messages; matched without regard to case
    uint32_t keysym;
};

// Keys beyond letters, digits, F1–F24 and the keypad digits, which follow a pattern.
// The first name of a keysym is the one messages show.
constexpr auto named_keys = std::to_array<NamedKey>({
    {"Home", XK_Home},
    {"End", XK_End},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"Pause", XK_Pause},
    {"ScrollLock", XK_Scroll_Lock},
    {"PrintScreen", XK_Print},
    {"Up", XK_Up},
    {"ArrowUp", XK_Up},
    {"Down", XK_Down},
    {"ArrowDown", XK_Down},
    {"Left", XK_Left},
    {"ArrowLeft", XK_Left},
    {"Right", XK_Right},
    {"ArrowRight", XK_Right},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Backspace", XK_BackSpace},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaNextTrack", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"MediaPrevTrack", XF86XK_AudioPrev},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"VolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"VolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"VolumeMute", XF86XK_AudioMute},
});

// Bounds both the numbers accepted when reading and the keysyms named as function keys.
constexpr uint32_t function_key_count = 24;

// Touches only A to Z, whatever the locale, so the bytes of other UTF-8 characters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `name` is lowered here; `lower` must be lower case already, or a capital in it never
// matches.
bool equals_ignoring_case(std::string_view lower, std::string_view name)
{
    if (lower.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (lower[i] != ascii_lower(name[i])) {
            return false;
        }
    }
    return true;
}

// Keeps empty parts, so that the parser can refuse them: "ctrl++f9" gives "ctrl", "" and "f9", and
// an empty text gives one empty part. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_at_plus(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        // Without a further plus, npos - start is a huge count, which substr() cuts to the rest of
        // the text.
        parts.push_back(text.substr(start, plus - start));
        if (plus == std::string_view::npos) {
            return parts;
        }
        start = plus + 1;
    }
}

// "1" to "24" without leading zeros.
std::optional<uint32_t> function_key_number(std::string_view digits)
{
    // Two digits at most keep the number at 99 or below, so the sum cannot overflow; the leading
    // zero test also refuses "0".
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') {
        return std::nullopt;
    }
    uint32_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number > function_key_count) {
        return std::nullopt;
    }
    return number;
}

std::optional<uint32_t> single_letter_or_digit(std::string_view part)
{
    if (part.size() != 1) {
        return std::nullopt;
    }
    const char c = part[0];
    if (c >= 'a' && c <= 'z') {
        return XK_a + static_cast<uint32_t>(c - 'a');  // the unshifted symbol sits on the key
    }
    if (c >= '0' && c <= '9') {
        return XK_0 + static_cast<uint32_t>(c - '0');
    }
    return std::nullopt;
}

// Tries the patterns before the table. A part that only begins like a pattern falls through to the
// later tests: "numpadadd" is no keypad digit and is found in the table, while "f25" is found
// nowhere and gives nothing.
std::optional<uint32_t> key_keysym(std::string_view part)
{
    // A lone "f" is settled here as the letter, before the function key test.
    if (auto plain = single_letter_or_digit(part)) {
        return plain;
    }
    // The range test is needed because the helper takes letters and digits alike: "keya" is the
    // letter, "key5" is refused. The "digit" branch mirrors it.
    if (part.starts_with("key")) {
        if (auto letter = single_letter_or_digit(part.substr(3)); letter && *letter >= XK_a && *letter <= XK_z) {
            return letter;
        }
    }
    if (part.starts_with("digit")) {
        if (auto digit = single_letter_or_digit(part.substr(5)); digit && *digit >= XK_0 && *digit <= XK_9) {
            return digit;
        }
    }
    if (part.starts_with("numpad") && part.size() == 7 && part[6] >= '0' && part[6] <= '9') {
        return XK_KP_0 + static_cast<uint32_t>(part[6] - '0');
    }
    if (part.starts_with('f')) {
        if (auto number = function_key_number(part.substr(1))) {
            // The function keysyms are consecutive and count from 1: "f10" gives XK_F1 + 9, which
            // is XK_F10.
            return XK_F1 + *number - 1;
        }
    }
    for (const auto& key : named_keys) {
        if (equals_ignoring_case(part, key.name)) {
            return key.keysym;
        }
    }
    return std::nullopt;
}

std::optional<HotkeyModifier> modifier_of(std::string_view part)
{
    if (part == "alt" || part == "option") {
        return hotkey_alt;
    }
    if (part == "ctrl" || part == "control") {
        return hotkey_ctrl;
    }
    if (part == "shift") {
        return hotkey_shift;
    }
    if (part == "super" || part == "cmd" || part == "command") {
        return hotkey_super;
    }
    return std::nullopt;
}

}  // namespace

std::string normalize_hotkey_text(std::string_view text)
{
    std::string normalized;
    // A flag, not a test for an empty result: "+F9" has an empty first part, and its plus must
    // survive for the parser to refuse the text.
    bool first = true;
    for (std::string_view part : split_at_plus(text)) {
        std::string lower(trim(part));
        for (char& c : lower) {
            c = ascii_lower(c);
        }
        // Whole parts only, after trimming and lowering, so " Win " becomes "super" and a longer
        // word containing it stays as it is.
        if (lower == "win" || lower == "windows") {
            lower = "super";
        }
        if (!first) {
            normalized += '+';
        }
        normalized += lower;
        first = false;
    }
    return normalized;
}

Result<HotkeyCombination> parse_hotkey_text(std::string_view normalized)
{
    HotkeyCombination combination;
    bool have_key = false;
    for (std::string_view part : split_at_plus(normalized)) {
        if (part.empty()) {
            return fail("a part is empty");
        }
        // Anything after the key is refused, be it a second key or a modifier: "f9+ctrl" fails at
        // "ctrl".
        if (have_key) {
            return fail("\"{}\" follows the key", part);
        }
        if (auto modifier = modifier_of(part)) {
            // A repeated modifier sets the same bit again, so "ctrl+ctrl+f9" equals "ctrl+f9".
            // Modifiers are optional: "f9" alone gives none.
            combination.modifiers |= *modifier;
        } else if (auto keysym = key_keysym(part)) {
            combination.keysym = *keysym;
            have_key = true;
        } else {
            return fail("\"{}\" is neither a modifier nor a key", part);
        }
    }
    if (!have_key) {
        return fail("there is no key");
    }
    return combination;
}

std::string hotkey_key_name(uint32_t keysym)
{
    if (keysym >= XK_a && keysym <= XK_z) {
        // Letters are shown as capitals although the keysym is the unshifted one: XK_a + 2 gives
        // "C".
        return std::string(1, static_cast<char>('A' + (keysym - XK_a)));
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        return std::string(1, static_cast<char>('0' + (keysym - XK_0)));
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return fmt::format("Numpad{}", keysym - XK_KP_0);
    }
    if (keysym >= XK_F1 && keysym < XK_F1 + function_key_count) {
        return fmt::format("F{}", keysym - XK_F1 + 1);
    }
    // The first match wins, so the order of aliases in the table decides the name: a key written
    // as "Return" is shown as "Enter".
    for (const auto& key : named_keys) {
        if (key.keysym == keysym) {
            return std::string(key.name);
        }
    }
    return fmt::format("keysym 0x{:x}", keysym);
}

std::string describe_hotkey(const HotkeyCombination& combination)
{
    std::string text;
    // This list fixes the order of the names, whatever order the user wrote: "shift+ctrl+f10" is
    // shown as "Ctrl+Shift+F10".
    for (const auto& [modifier, name] : {std::pair{hotkey_ctrl, "Ctrl+"}, std::pair{hotkey_alt, "Alt+"},
                                         std::pair{hotkey_shift, "Shift+"}, std::pair{hotkey_super, "Super+"}}) {
        if (combination.modifiers & modifier) {
            text += name;
        }
    }
    return text + hotkey_key_name(combination.keysym);
}

}  // namespace vastrel
