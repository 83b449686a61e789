#include "app/hotkeys/portal_shortcut_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vastrel {
namespace {

// The texts of the file, read as the hotkey reader reads them, become the portal's
// triggers: its modifier names in its order, the key's XKB keysym name.
TEST(PortalShortcutTrigger, WritesTheFilesCombinationInThePortalsSyntax)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Alt+F10", "ALT+F10"},
        {"Win + Shift + S", "SHIFT+LOGO+s"},
        {"Shift+Ctrl+Alt+Super+F24", "CTRL+ALT+SHIFT+LOGO+F24"},
        {"F9", "F9"},
        {"Ctrl+7", "CTRL+7"},
        {"Windows+PrintScreen", "LOGO+Print"},
        {"Alt+PageUp", "ALT+Page_Up"},
        {"Alt+PageDown", "ALT+Page_Down"},
        {"Ctrl+ScrollLock", "CTRL+Scroll_Lock"},
        {"Ctrl+Numpad5", "CTRL+KP_5"},
        {"Alt+Space", "ALT+space"},
        {"Alt+Esc", "ALT+Escape"},
        {"MediaPlayPause", "XF86AudioPlay"},
        {"Ctrl+KeyQ", "CTRL+q"},
    };
    for (const auto& [text, trigger] : cases) {
        const auto combination = parse_hotkey_text(normalize_hotkey_text(text));
        ASSERT_TRUE(combination) << text;
        EXPECT_EQ(portal_shortcut_trigger(*combination), trigger) << text;
    }
}

}  // namespace
}  // namespace vastrel
