#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys/hotkey_text.h"

namespace vastrel {
namespace {

TEST(NormalizeHotkeyText, TrimsLowersAndCallsTheWindowsKeySuper)
{
    // Only a whole part reading "win" or "windows" becomes "super"; "Winx" merely begins that way
    // and is kept. Empty parts are kept too: "Alt++ F10" still has both plus signs, so the parser
    // can refuse it instead of reading it as "alt+f10".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ctrl + Win + F9", "ctrl+super+f9"},
        {" alt + f10 ", "alt+f10"},
        {"Windows+PrintScreen", "super+printscreen"},
        {"WIN+x", "super+x"},
        {"Winx+Windowsx", "winx+windowsx"},
        {"\u3000Alt\u00a0+\tF10\u2003", "alt+f10"},  // Unicode white space
        {"Alt+", "alt+"},
        {"Alt++ F10", "alt++f10"},
        {" + ", "+"},
        {"", ""},
    };
    for (const auto& [text, normalized] : cases) {
        EXPECT_EQ(normalize_hotkey_text(text), normalized) << text;
    }
}

// An empty combination marks text that the parser must refuse.
struct ParseCase {
    std::string text;  // as written in the file
    std::optional<HotkeyCombination> combination;
};

TEST(ParseHotkeyText, ReadsModifiersThenOneKey)
{
    // Modifiers are bits, so a repeated Alt changes nothing. A letter gives its lower-case keysym
    // even with Shift: "Win+Shift+S" is XK_s with Shift held in the bits. Function keys run from
    // F1 to F24 without leading zeros, so "F01" is refused. "Cmd" and "Command" are other names
    // for the super key, but "Meta" is not.
    const std::vector<ParseCase> cases = {
        {"Alt+F10", HotkeyCombination{hotkey_alt, XK_F10}},
        {" alt + f10 ", HotkeyCombination{hotkey_alt, XK_F10}},
        {"Win+Shift+S", HotkeyCombination{hotkey_super | hotkey_shift, XK_s}},
        {"Windows+PrintScreen", HotkeyCombination{hotkey_super, XK_Print}},
        {"F9", HotkeyCombination{0, XK_F9}},
        {"Ctrl+Alt+Alt+KeyA", HotkeyCombination{hotkey_ctrl | hotkey_alt, XK_a}},
        {"Control+Option+Cmd+Digit7", HotkeyCombination{hotkey_ctrl | hotkey_alt | hotkey_super, XK_7}},
        {"Command+Shift+z", HotkeyCombination{hotkey_super | hotkey_shift, XK_z}},
        {"super+0", HotkeyCombination{hotkey_super, XK_0}},
        {"F1", HotkeyCombination{0, XK_F1}},
        {"F24", HotkeyCombination{0, XK_F24}},
        {"Home", HotkeyCombination{0, XK_Home}},
        {"End", HotkeyCombination{0, XK_End}},
        {"Insert", HotkeyCombination{0, XK_Insert}},
        {"Delete", HotkeyCombination{0, XK_Delete}},
        {"PageUp", HotkeyCombination{0, XK_Prior}},
        {"PageDown", HotkeyCombination{0, XK_Next}},
        {"Pause", HotkeyCombination{0, XK_Pause}},
        {"ScrollLock", HotkeyCombination{0, XK_Scroll_Lock}},
        {"Ctrl+ArrowLeft", HotkeyCombination{hotkey_ctrl, XK_Left}},
        {"Alt+Escape", HotkeyCombination{hotkey_alt, XK_Escape}},
        {"Ctrl+Space", HotkeyCombination{hotkey_ctrl, XK_space}},
        {"Alt+Enter", HotkeyCombination{hotkey_alt, XK_Return}},
        {"Alt+Numpad5", HotkeyCombination{hotkey_alt, XK_KP_5}},
        {"Ctrl+NumpadAdd", HotkeyCombination{hotkey_ctrl, XK_KP_Add}},
        {"MediaPlayPause", HotkeyCombination{0, XF86XK_AudioPlay}},
        {"Shift+VolumeUp", HotkeyCombination{hotkey_shift, XF86XK_AudioRaiseVolume}},
        // Not valid: an empty part, a part after the key, no key, unknown names.
        {"Alt+", std::nullopt},
        {"+F10", std::nullopt},
        {"alt++f10", std::nullopt},
        {"Ctrl+ +F10", std::nullopt},
        {"Alt+F10+X", std::nullopt},
        {"F10+Alt", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Alt", std::nullopt},
        {"", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"F25", std::nullopt},
        {"KeyAB", std::nullopt},
        {"Key1", std::nullopt},
        {"DigitA", std::nullopt},
        {"Numpad10", std::nullopt},
        {"Alt+Foo", std::nullopt},
        {"Meta+F10", std::nullopt},
    };
    for (const auto& c : cases) {
        // Parsing comes after normalizing, so the rows can be written as a user would type them,
        // with capitals, blanks and "Windows".
        const auto parsed = parse_hotkey_text(normalize_hotkey_text(c.text));
        if (c.combination) {
            // The streamed error is evaluated only if the assertion fails, which is exactly when
            // there is an error to read. Ending the test here also keeps the next line from
            // reading a missing value.
            ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
            EXPECT_EQ(*parsed, *c.combination) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

TEST(DescribeHotkey, NamesModifiersInFixedOrderThenTheKey)
{
    // The order of the names is fixed: the first row combines its bits starting with super, and
    // the text still starts with Ctrl. A keysym without a name of its own is shown as a
    // hexadecimal number, and that form is left out of the way back below.
    const std::vector<std::pair<HotkeyCombination, std::string>> cases = {
        {{hotkey_super | hotkey_shift | hotkey_alt | hotkey_ctrl, XK_F10}, "Ctrl+Alt+Shift+Super+F10"},
        {{0, XK_s}, "S"},
        {{hotkey_alt, XK_Print}, "Alt+PrintScreen"},
        {{0, XK_KP_3}, "Numpad3"},
        {{0, XK_Prior}, "PageUp"},
        {{0, 0x1234}, "keysym 0x1234"},
    };
    for (const auto& [combination, text] : cases) {
        EXPECT_EQ(describe_hotkey(combination), text);
        // What messages show reads back as the same combination.
        if (!text.starts_with("keysym")) {
            // Descriptions use capitals, as in "PageUp", so they need the normalizer before the
            // parser just like text from a user.
            EXPECT_EQ(parse_hotkey_text(normalize_hotkey_text(text)), combination) << text;
        }
    }
}

}  // namespace
}  // namespace vastrel
