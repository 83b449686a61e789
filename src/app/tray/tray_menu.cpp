/*
 * Builds the tray menu as a tree of items plus a flat table from item id to action, and keeps both
 * in step with the configuration and the attached devices. The fixed items are made once; a sync
 * then drops and remakes the device items, recomputes every check mark and renames the item for
 * the last seconds. Marks are never toggled: each is worked out anew by visiting the item's action
 * with rules that read the configuration. Actions for microphones and programs hold positions in
 * lists the menu keeps, so those lists and the items must be replaced together.
 */
#include "app/tray/tray_menu.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "audio/device_match.h"
#include "audio/program_filter.h"

namespace vastrel {
namespace {

using namespace menu_action;

// A configured value outside these choices is valid for the menu too: with 45 seconds, no item of
// the submenu is marked.
constexpr std::array<uint32_t, 6> backlog_choices{30, 60, 120, 180, 240, 300};
constexpr std::array<uint32_t, 6> bitrate_choices{5, 10, 15, 20, 25, 30};
// The 0 by 0 entry is the one labelled "Monitor size"; it is marked when the configuration has
// zero for both width and height.
constexpr std::array<Resolution, 5> resolution_choices{
    Resolution{0, 0}, Resolution{3840, 2160}, Resolution{2560, 1440}, Resolution{1920, 1080}, Resolution{1280, 720}};
constexpr std::array<uint32_t, 2> frame_rate_choices{30, 60};
constexpr std::array<std::pair<NoiseReduction, std::string_view>, 5> noise_reduction_choices{{
    {NoiseReduction::off, "Off"},
    {NoiseReduction::low, "Low"},
    {NoiseReduction::medium, "Medium"},
    {NoiseReduction::high, "High"},
    {NoiseReduction::max, "Maximum"},
}};

// Off, Default device and the separator come before the microphone items.
constexpr size_t first_microphone_position = 3;

// Decides which items and entries a rebuild throws away. Every action that rebuild_device_items
// creates has to be listed here, otherwise its old items would survive and pile up with each
// rebuild.
bool is_device_item(const MenuAction& action)
{
    return std::holds_alternative<Monitor>(action) || std::holds_alternative<Window>(action) ||
           std::holds_alternative<MicDevice>(action) || std::holds_alternative<SharedScreen>(action) ||
           std::holds_alternative<ChooseScreenAgain>(action) || std::holds_alternative<SystemProgram>(action);
}

// What the configuration says about one check item.
struct MarkRules {
    // The configuration and the program list are only referred to, not copied, so the rules must
    // not outlive the set_marks call that makes them.
    const Config& config;
    uint64_t selected_monitor;
    std::optional<size_t> matching_microphone;
    std::span<const audio::ProgramNames> programs;

    bool operator()(const BacklogSeconds& a) const { return a.seconds == config.backlog.seconds; }
    bool operator()(const VideoBitrate& a) const { return a.mbit == config.video.bitrate_mbit; }
    bool operator()(const Resolution& a) const
    {
        return a.width == config.video.width && a.height == config.video.height;
    }
    bool operator()(const FrameRate& a) const { return a.fps == config.video.fps; }
    // A configured window takes precedence: while one is set, no monitor is marked.
    bool operator()(const Monitor& a) const { return a.index == selected_monitor && config.video.window.empty(); }
    bool operator()(const Window& a) const { return a.title == config.video.window; }
    bool operator()(const SharedScreen&) const { return true; }
    bool operator()(const MicOff&) const { return !config.audio.mic; }
    bool operator()(const DefaultMic&) const { return config.audio.mic && config.audio.mic_device.empty(); }
    bool operator()(const MicDevice& a) const
    {
        // An empty device name stands for the default microphone, which has its own item. When no
        // attached microphone matches the configured name, the optional is empty, equals no index,
        // and no item is marked.
        return config.audio.mic && !config.audio.mic_device.empty() && matching_microphone == a.index;
    }
    bool operator()(const NoiseReductionLevel& a) const { return a.level == config.audio.mic_noise_reduction; }
    bool operator()(const StartAtLogin&) const { return config.general.start_with_windows; }
    bool operator()(const AllPrograms&) const
    {
        return config.audio.system_leave_out.empty() && config.audio.system_only.empty();
    }
    bool operator()(const SystemProgram& a) const
    {
        // The filter is asked about each program, so several items can be marked at once. The
        // bound check keeps an index outside the list from being read.
        return a.index < programs.size() && audio::system_filter(config.audio).takes(programs[a.index]);
    }
    // Takes the actions without a rule of their own, which std::visit needs in order to compile. A
    // new check action without an overload above would land here and silently stay unmarked.
    bool operator()(const auto&) const { return false; }
};

}  // namespace

std::string backlog_label(uint32_t seconds)
{
    // Handled first for the singular. Otherwise 90 gives "90 seconds" because 90 % 60 is 30, and
    // 120 gives "2 minutes".
    if (seconds == 60) {
        return "1 minute";
    }
    if (seconds % 60 != 0) {
        return fmt::format("{} seconds", seconds);
    }
    return fmt::format("{} minutes", seconds / 60);
}

std::string save_last_label(uint32_t seconds) { return fmt::format("Save last {} seconds", seconds); }

std::string monitor_label(const video::MonitorInfo& monitor, bool primary)
{
    std::string_view name = monitor.name;
    constexpr std::string_view device_prefix = "\\\\.\\";
    while (name.starts_with(device_prefix)) {
        name.remove_prefix(device_prefix.size());
    }
    return fmt::format("{} ({}x{}{})", name, monitor.width, monitor.height, primary ? ", primary" : "");
}

// Puts the same id into the item and into the table, which is what lets a click be resolved.
// Separators and submenus are made without this function, so find_action returns null for their
// ids.
MenuItem TrayMenu::item(MenuItemKind kind, std::string label, const MenuAction& action)
{
    MenuItem made{.id = next_id(), .kind = kind, .label = std::move(label), .checked = false, .children = {}};
    entries_.push_back(MenuEntry{.id = made.id, .action = action});
    return made;
}

TrayMenu TrayMenu::build()
{
    TrayMenu menu;
    auto submenu = [&](std::string_view label, std::vector<MenuItem> children) {
        return MenuItem{.id = menu.next_id(), .kind = MenuItemKind::submenu, .label = std::string(label),
                        .checked = false, .children = std::move(children)};
    };
    auto check = [&](std::string label, const MenuAction& action) {
        return menu.item(MenuItemKind::check, std::move(label), action);
    };
    auto command = [&](std::string label, const MenuAction& action) {
        return menu.item(MenuItemKind::command, std::move(label), action);
    };

    std::vector<MenuItem> backlog;
    for (uint32_t seconds : backlog_choices) {
        backlog.push_back(check(backlog_label(seconds), BacklogSeconds{seconds}));
    }
    std::vector<MenuItem> quality;
    for (uint32_t mbit : bitrate_choices) {
        quality.push_back(check(fmt::format("{} Mbit/s", mbit), VideoBitrate{mbit}));
    }
    std::vector<MenuItem> resolution;
    for (const Resolution& choice : resolution_choices) {
        const bool monitor_size = choice.width == 0 && choice.height == 0;
        resolution.push_back(
            check(monitor_size ? "Monitor size" : fmt::format("{}x{}", choice.width, choice.height), choice));
    }
    std::vector<MenuItem> frame_rate;
    for (uint32_t fps : frame_rate_choices) {
        frame_rate.push_back(check(fmt::format("{} fps", fps), FrameRate{fps}));
    }
    std::vector<MenuItem> noise_reduction;
    for (const auto& [level, label] : noise_reduction_choices) {
        noise_reduction.push_back(check(std::string(label), NoiseReductionLevel{level}));
    }
    std::vector<MenuItem> microphone;
    microphone.push_back(check("Off", MicOff{}));
    microphone.push_back(check("Default device", DefaultMic{}));
    // Microphone items are later inserted between these two separators; the first closes the fixed
    // choices and the second sets off the noise reduction submenu. With no microphones the two
    // stand next to each other.
    microphone.push_back(menu.separator());
    microphone.push_back(menu.separator());
    microphone.push_back(submenu(noise_reduction_menu, std::move(noise_reduction)));

    menu.items_.push_back(command("Save clip", SaveClip{}));
    // Uses the built-in default number of seconds until the first sync puts in the configured one.
    menu.items_.push_back(command(save_last_label(Hotkeys{}.save_last_seconds), SaveLastSeconds{}));
    menu.items_.push_back(command(std::string(save_screenshot_label), SaveScreenshot{}));
    menu.items_.push_back(command("Open clip folder", OpenClipFolder{}));
    menu.items_.push_back(menu.separator());
    menu.items_.push_back(submenu(backlog_menu, std::move(backlog)));
    menu.items_.push_back(submenu(quality_menu, std::move(quality)));
    menu.items_.push_back(submenu(resolution_menu, std::move(resolution)));
    menu.items_.push_back(submenu(frame_rate_menu, std::move(frame_rate)));
    // Starts empty; monitors, windows and the shared screen are added by rebuild_device_items.
    menu.items_.push_back(submenu(monitor_menu, {}));
    menu.items_.push_back(submenu(microphone_menu, std::move(microphone)));
    menu.items_.push_back(submenu(system_audio_menu, {check("All programs", AllPrograms{}), menu.separator()}));
    menu.items_.push_back(check("Start at login", StartAtLogin{}));
    menu.items_.push_back(menu.separator());
    menu.items_.push_back(command("Open configuration", OpenConfig{}));
    menu.items_.push_back(command("Reload configuration", ReloadConfig{}));
    menu.items_.push_back(command("Restore default configuration", RestoreDefaultConfig{}));
    menu.items_.push_back(menu.separator());
    menu.items_.push_back(command("Quit", Quit{}));
    return menu;
}

const MenuAction* TrayMenu::find_action(std::string_view id) const
{
    auto found = std::ranges::find(entries_, id, &MenuEntry::id);
    return found == entries_.end() ? nullptr : &found->action;
}

// Searches the top level only, so a nested submenu such as "Noise reduction" must not be asked for
// here. The reference points into `items_` and would dangle if that vector grew.
MenuItem& TrayMenu::submenu(std::string_view label)
{
    // The tree is fixed apart from the device items, so their submenus always exist.
    return *std::ranges::find_if(items_, [&](const MenuItem& item) {
        return item.kind == MenuItemKind::submenu && item.label == label;
    });
}

void TrayMenu::rebuild_device_items(const Config& config, const DeviceLists& devices)
{
    // Recognises an item through its entry in the table, so the tree has to be cleared of device
    // items before the table is. In the opposite order the lookups would return null and the old
    // items would remain.
    auto device_item = [&](const MenuItem& item) {
        const MenuAction* action = find_action(item.id);
        return action != nullptr && is_device_item(*action);
    };
    MenuItem& monitors = submenu(monitor_menu);
    MenuItem& microphones = submenu(microphone_menu);
    MenuItem& programs = submenu(system_audio_menu);
    std::erase_if(monitors.children, device_item);
    // The window submenu has no entry of its own and is therefore found by its label. Its children
    // go with it, and their entries are removed with the other device entries below.
    std::erase_if(monitors.children, [](const MenuItem& item) { return item.label == window_menu; });
    std::erase_if(microphones.children, device_item);
    std::erase_if(programs.children, device_item);
    std::erase_if(entries_, [](const MenuEntry& entry) { return is_device_item(entry.action); });

    for (size_t i = 0; i < devices.monitors.size(); ++i) {
        // Each rebuild hands out new ids. build() uses 1 to 50, so two monitors with nothing else
        // attached get 51 and 52 the first time, then 53 and 54. A late click on an old device
        // item thus finds nothing instead of a different device.
        monitors.children.push_back(item(MenuItemKind::check, monitor_label(devices.monitors[i], i == 0), Monitor{i}));
    }
    if (!devices.windows.empty()) {
        MenuItem windows{.id = next_id(), .kind = MenuItemKind::submenu, .label = std::string(window_menu),
                         .checked = false, .children = {}};
        for (const std::string& title : devices.windows) {
            // The action carries the title itself, not an index, because the configuration is
            // compared by title. Two windows with the same title are both marked.
            windows.children.push_back(item(MenuItemKind::check, title, Window{title}));
        }
        monitors.children.push_back(std::move(windows));
    }
    // There are three cases: no value adds nothing, an empty name adds only the command to choose
    // again, and a name adds a marked item as well as the command.
    if (devices.shared_screen) {
        if (!devices.shared_screen->empty()) {
            monitors.children.push_back(item(MenuItemKind::check, *devices.shared_screen, SharedScreen{}));
        }
        monitors.children.push_back(item(MenuItemKind::command, std::string(choose_screen_again_label), ChooseScreenAgain{}));
    }
    // Stored before the items are made, since each microphone action is an index into this list
    // and the marks are matched against it.
    microphone_names_ = devices.microphones;
    for (size_t k = 0; k < microphone_names_.size(); ++k) {
        // Positions 0 to 2 hold the fixed items, so the first microphone goes to 3 and the second
        // to 4, which keeps the device order and stays ahead of the second separator. This relies
        // on the old microphone items having been erased above.
        microphones.children.insert(microphones.children.begin() + static_cast<ptrdiff_t>(first_microphone_position + k),
                                    item(MenuItemKind::check, microphone_names_[k], MicDevice{k}));
    }
    programs_ = devices.programs;
    for (size_t k = 0; k < programs_.size(); ++k) {
        programs.children.push_back(item(MenuItemKind::check, audio::shown_name(programs_[k]), SystemProgram{k}));
    }
    // New items start unmarked, so a caller that only rebuilds still gets correct marks in these
    // three submenus.
    set_marks(monitors.children, config, devices.monitors.size());
    set_marks(microphones.children, config, devices.monitors.size());
    set_marks(programs.children, config, devices.monitors.size());
}

void TrayMenu::sync(const Config& config, const DeviceLists& devices)
{
    rebuild_device_items(config, devices);
    set_marks(items_, config, devices.monitors.size());
    for (MenuItem& item : items_) {
        // Found by its action because its label changes with the configuration.
        if (const MenuAction* action = find_action(item.id); action && std::holds_alternative<SaveLastSeconds>(*action)) {
            item.label = save_last_label(config.hotkeys.save_last_seconds);
        }
    }
}

void TrayMenu::set_marks(std::vector<MenuItem>& items, const Config& config, size_t monitor_count)
{
    const MarkRules rules{
        .config = config,
        .selected_monitor = config.video.monitor < monitor_count ? config.video.monitor : 0,
        .matching_microphone = audio::first_name_containing(microphone_names_, config.audio.mic_device),
        .programs = programs_,
    };
    for (MenuItem& item : items) {
        if (item.kind == MenuItemKind::submenu) {
            // The submenu's own `checked` is left alone; only the items inside it are marked.
            set_marks(item.children, config, monitor_count);
        } else if (item.kind == MenuItemKind::check) {
            const MenuAction* action = find_action(item.id);
            item.checked = action != nullptr && std::visit(rules, *action);
        }
    }
}

}  // namespace vastrel
