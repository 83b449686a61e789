#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/device_lists.h"
#include "app/tray/menu_action.h"
#include "config/config.h"

namespace vastrel {

enum class MenuItemKind { command, check, separator, submenu };

// One item of the tray menu as the user sees it. Every item has an id unique for the
// life of the menu (a running decimal number), so a chosen item is found again even
// after the device items were rebuilt.
struct MenuItem {
    std::string id;
    MenuItemKind kind = MenuItemKind::command;
    std::string label;
    bool checked = false;
    std::vector<MenuItem> children;  // of a submenu
    bool operator==(const MenuItem&) const = default;
};

// The tray menu's content: the tree of items with their check marks, and the table
// from an actionable item's id to its action. It knows nothing of how the menu is
// shown; a tray facility draws it and reports chosen ids back.
//
// The check marks always show the configuration in use (sync), whatever a click did
// to a mark on screen.
class TrayMenu {
public:
    // The whole tree with every mark off and no monitor or microphone items yet.
    static TrayMenu build();

    const std::vector<MenuItem>& items() const { return items_; }
    std::span<const MenuEntry> entries() const { return entries_; }

    // The action of the first entry with that id; none for an unknown id.
    const MenuAction* find_action(std::string_view id) const;

    // The full names of the microphone items, in menu order.
    std::span<const std::string> microphone_names() const { return microphone_names_; }
    // The programs of the System audio items, in menu order.
    std::span<const audio::ProgramNames> programs() const { return programs_; }

    // Replaces the monitor and microphone items by the attached devices, puts every
    // check mark where the configuration says and names the configured last seconds.
    void sync(const Config& config, const DeviceLists& devices);

    // Only the monitor, microphone and program items (and their marks).
    void rebuild_device_items(const Config& config, const DeviceLists& devices);

private:
    TrayMenu() = default;
    std::string next_id() { return std::to_string(next_id_++); }
    MenuItem item(MenuItemKind kind, std::string label, const MenuAction& action);
    MenuItem separator() { return MenuItem{.id = next_id(), .kind = MenuItemKind::separator, .label = {}, .checked = false, .children = {}}; }
    MenuItem& submenu(std::string_view label);
    void set_marks(std::vector<MenuItem>& items, const Config& config, size_t monitor_count);

    std::vector<MenuItem> items_;
    std::vector<MenuEntry> entries_;
    std::vector<std::string> microphone_names_;
    std::vector<audio::ProgramNames> programs_;
    uint64_t next_id_ = 1;
};

// "1 minute", "{} minutes" for whole minutes, else "{} seconds".
std::string backlog_label(uint32_t seconds);

// "Save last {} seconds".
std::string save_last_label(uint32_t seconds);

// "DISPLAY1 (1920x1080, primary)": the name without leading "\\.\", the size, and
// ", primary" for the first monitor.
std::string monitor_label(const video::MonitorInfo& monitor, bool primary);

// The menu's labels of the choice submenus.
inline constexpr std::string_view backlog_menu = "Backlog length";
inline constexpr std::string_view quality_menu = "Quality";
inline constexpr std::string_view resolution_menu = "Resolution";
inline constexpr std::string_view frame_rate_menu = "Frame rate";
inline constexpr std::string_view monitor_menu = "Monitor";
// Inside the Monitor menu (X11): the windows open now.
inline constexpr std::string_view window_menu = "Window";
inline constexpr std::string_view microphone_menu = "Microphone";
inline constexpr std::string_view noise_reduction_menu = "Noise reduction";
inline constexpr std::string_view system_audio_menu = "System audio";
inline constexpr std::string_view save_screenshot_label = "Save screenshot";
inline constexpr std::string_view choose_screen_again_label = "Choose the screen again";

}  // namespace vastrel
