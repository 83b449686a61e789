/*
 * Checks the menu model without any toolkit. A menu is built once with its fixed items, then
 * synced with a configuration and the devices present, which sets the marks and replaces the items
 * made for devices. The tests read it in two ways: as text lines or labels for what a user sees,
 * and through find_action, which turns an item's id into the action it stands for. Several tests
 * sync the same menu repeatedly, because marks, labels and ids from an earlier sync must not
 * linger.
 */
#include "app/tray/tray_menu.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "menu_lines.h"
#include "support/monitor_info.h"

namespace vastrel {
namespace {

using namespace menu_action;

// Puts labels, nesting, kinds and marks into one list, so a single comparison covers the whole
// menu.
std::vector<std::string> describe(const TrayMenu& menu) { return test::menu_lines(menu.items()); }

// Looks at the top level alone. The result refers into the menu's items, so it is fetched again
// after a sync.
const MenuItem& submenu(const TrayMenu& menu, std::string_view label)
{
    for (const MenuItem& item : menu.items()) {
        if (item.label == label) {
            return item;
        }
    }
    // There is no item to return a reference to; the exception fails the test that asked.
    throw std::runtime_error("no such submenu");
}

// The labels of the checked items of one submenu.
std::vector<std::string> checked_in(const MenuItem& menu)
{
    // Nested submenus are not entered, so the marks under Noise reduction don't mix with those of
    // the microphones.
    std::vector<std::string> labels;
    for (const MenuItem& item : menu.children) {
        if (item.checked) {
            labels.push_back(item.label);
        }
    }
    return labels;
}

using test::monitor;

// Both names contain "Microphone" but just the second contains "USB", which lets the tests choose
// between an ambiguous and a unique match.
const DeviceLists two_microphones{
    .monitors = {monitor("DP-1", 1920, 1080)},
    .microphones = {"Microphone (Onboard Audio)", "Microphone (USB Audio Device)"},
};

TEST(TrayMenuTest, BuildsEveryItemInOrderWithNoMarks)
{
    // Before the first sync the places for devices are empty: Monitor has no children, the two
    // separators under Microphone stand next to each other, and nothing follows the separator
    // under System audio.
    const std::vector<std::string> expected{
        "Save clip",
        "Save last 30 seconds",
        "Save screenshot",
        "Open clip folder",
        "---",
        "Backlog length >",
        "  [ ] 30 seconds", "  [ ] 1 minute", "  [ ] 2 minutes", "  [ ] 3 minutes", "  [ ] 4 minutes",
        "  [ ] 5 minutes",
        "Quality >",
        "  [ ] 5 Mbit/s", "  [ ] 10 Mbit/s", "  [ ] 15 Mbit/s", "  [ ] 20 Mbit/s", "  [ ] 25 Mbit/s",
        "  [ ] 30 Mbit/s",
        "Resolution >",
        "  [ ] Monitor size", "  [ ] 3840x2160", "  [ ] 2560x1440", "  [ ] 1920x1080", "  [ ] 1280x720",
        "Frame rate >",
        "  [ ] 30 fps", "  [ ] 60 fps",
        "Monitor >",
        "Microphone >",
        "  [ ] Off", "  [ ] Default device", "  ---", "  ---",
        "  Noise reduction >",
        "    [ ] Off", "    [ ] Low", "    [ ] Medium", "    [ ] High", "    [ ] Maximum",
        "System audio >",
        "  [ ] All programs", "  ---",
        "[ ] Start at login",
        "---",
        "Open configuration",
        "Reload configuration",
        "Restore default configuration",
        "---",
        "Quit",
    };
    EXPECT_EQ(describe(TrayMenu::build()), expected);
}

TEST(TrayMenuTest, EveryActionableItemHasItsAction)
{
    const TrayMenu menu = TrayMenu::build();
    std::map<std::string, MenuAction> by_label;
    // A lambda can't name itself, so it receives itself as the first argument to recurse. The
    // prefix builds paths, which keeps "Microphone/Off" apart from "Microphone/Noise
    // reduction/Off".
    auto collect = [&](auto& self, const std::vector<MenuItem>& items, const std::string& prefix) -> void {
        for (const MenuItem& item : items) {
            if (item.kind == MenuItemKind::submenu) {
                self(self, item.children, prefix + item.label + "/");
            } else if (const MenuAction* action = menu.find_action(item.id)) {
                // emplace keeps the first action when a path occurs twice. Separators have no
                // action and don't get here.
                by_label.emplace(prefix + item.label, *action);
            }
        }
    };
    collect(collect, menu.items(), "");

    // A sample from each group, mostly its ends; the count of entries below covers the items not
    // listed.
    const std::vector<std::pair<std::string, MenuAction>> expected{
        {"Save clip", SaveClip{}},
        {"Save last 30 seconds", SaveLastSeconds{}},
        {"Save screenshot", SaveScreenshot{}},
        {"Open clip folder", OpenClipFolder{}},
        {"Backlog length/30 seconds", BacklogSeconds{30}},
        {"Backlog length/4 minutes", BacklogSeconds{240}},
        {"Quality/5 Mbit/s", VideoBitrate{5}},
        {"Quality/30 Mbit/s", VideoBitrate{30}},
        {"Resolution/Monitor size", Resolution{0, 0}},
        {"Resolution/2560x1440", Resolution{2560, 1440}},
        {"Frame rate/30 fps", FrameRate{30}},
        {"Microphone/Off", MicOff{}},
        {"Microphone/Default device", DefaultMic{}},
        {"Microphone/Noise reduction/Off", NoiseReductionLevel{NoiseReduction::off}},
        {"Microphone/Noise reduction/Maximum", NoiseReductionLevel{NoiseReduction::max}},
        {"System audio/All programs", AllPrograms{}},
        {"Start at login", StartAtLogin{}},
        {"Open configuration", OpenConfig{}},
        {"Reload configuration", ReloadConfig{}},
        {"Restore default configuration", RestoreDefaultConfig{}},
        {"Quit", Quit{}},
    };
    for (const auto& [label, action] : expected) {
        ASSERT_TRUE(by_label.contains(label)) << label;
        EXPECT_EQ(by_label.at(label), action) << label;
    }
    // 6 + 6 + 5 + 2 choices, 2 + 5 microphone items, All programs, 8 plain items and
    // Start at login.
    EXPECT_EQ(menu.entries().size(), 36u);
    // An id the menu doesn't know gives a null pointer, so a caller has to check before using the
    // action.
    EXPECT_EQ(menu.find_action("no such id"), nullptr);
}

TEST(TrayMenuTest, BacklogLabels)
{
    // Whole minutes are written as minutes and anything else as seconds: 90 stays "90 seconds". A
    // single minute has no plural, 30 is below a minute, and 3600 is not turned into an hour.
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {30, "30 seconds"}, {60, "1 minute"}, {90, "90 seconds"}, {120, "2 minutes"}, {3600, "60 minutes"},
    };
    for (const auto& [seconds, label] : cases) {
        EXPECT_EQ(backlog_label(seconds), label) << seconds;
    }
}

TEST(TrayMenuTest, MarksFollowTheConfiguration)
{
    Config config;
    config.backlog.seconds = 120;
    config.video.bitrate_mbit = 25;
    config.video.width = 1280;
    config.video.height = 720;
    config.video.fps = 30;
    config.general.start_with_windows = true;
    config.audio.mic_noise_reduction = NoiseReduction::high;
    TrayMenu menu = TrayMenu::build();
    menu.sync(config, two_microphones);

    EXPECT_EQ(checked_in(submenu(menu, backlog_menu)), std::vector<std::string>{"2 minutes"});
    EXPECT_EQ(checked_in(submenu(menu, quality_menu)), std::vector<std::string>{"25 Mbit/s"});
    EXPECT_EQ(checked_in(submenu(menu, resolution_menu)), std::vector<std::string>{"1280x720"});
    EXPECT_EQ(checked_in(submenu(menu, frame_rate_menu)), std::vector<std::string>{"30 fps"});
    // The microphone settings were left alone above, so this is the mark of a default
    // configuration.
    EXPECT_EQ(checked_in(submenu(menu, microphone_menu)), std::vector<std::string>{"Default device"});
    // Noise reduction is the last child of the microphone submenu, after the device items, so
    // back() finds it however many devices there are.
    EXPECT_EQ(checked_in(submenu(menu, microphone_menu).children.back()), std::vector<std::string>{"High"});
    // The line has no indent because the item is at the top level; counting whole lines also shows
    // that it appears once.
    EXPECT_EQ(std::ranges::count(describe(menu), "[x] Start at login"), 1);

    // The marks move with the next configuration; values no item has leave none.
    config.backlog.seconds = 90;
    // 1920x1200 shares its width with the 1920x1080 item but not its height, so this fails if
    // width alone were compared.
    config.video.height = 1200;
    config.video.width = 1920;
    config.general.start_with_windows = false;
    menu.sync(config, two_microphones);
    EXPECT_TRUE(checked_in(submenu(menu, backlog_menu)).empty());
    EXPECT_TRUE(checked_in(submenu(menu, resolution_menu)).empty());
    EXPECT_EQ(std::ranges::count(describe(menu), "[x] Start at login"), 0);
}

TEST(TrayMenuTest, TheLastSecondsItemNamesTheConfiguredLength)
{
    TrayMenu menu = TrayMenu::build();
    for (const uint32_t seconds : {15u, 90u, 1u}) {
        Config config;
        config.hotkeys.save_last_seconds = seconds;
        menu.sync(config, two_microphones);
        // Item 1 can be read by index because the items before the submenus are fixed. The label
        // stays in seconds for 90, unlike a backlog label for whole minutes, and 1 gives "1
        // seconds".
        EXPECT_EQ(describe(menu)[1], fmt::format("Save last {} seconds", seconds));
        // The action carries no length, so it is the same whatever the label says.
        EXPECT_EQ(*menu.find_action(menu.items()[1].id), MenuAction{SaveLastSeconds{}});
    }
}

TEST(TrayMenuTest, MicrophoneMarks)
{
    struct Case {
        bool mic;
        std::string device;
        std::vector<std::string> checked;
    };
    // With the microphone off the device name is ignored. Otherwise the name matches by part and
    // without case: "usb" finds the second device, while "MICROPHONE" fits both and marks the
    // first. "headset" fits none, and then nothing is marked, not even the default device.
    const std::vector<Case> cases{
        {false, "", {"Off"}},
        {false, "usb", {"Off"}},
        {true, "", {"Default device"}},
        {true, "usb", {"Microphone (USB Audio Device)"}},
        {true, "MICROPHONE", {"Microphone (Onboard Audio)"}},
        {true, "Microphone (USB Audio Device)", {"Microphone (USB Audio Device)"}},
        {true, "headset", {}},
    };
    // Shared by the cases, so a mark that an earlier case left behind would show up in the next.
    TrayMenu menu = TrayMenu::build();
    for (const Case& c : cases) {
        Config config;
        config.audio.mic = c.mic;
        config.audio.mic_device = c.device;
        menu.sync(config, two_microphones);
        EXPECT_EQ(checked_in(submenu(menu, microphone_menu)), c.checked) << c.mic << " " << c.device;
    }
}

TEST(TrayMenuTest, DeviceItemsSitBetweenTheSeparatorsAndAreReplaced)
{
    TrayMenu menu = TrayMenu::build();
    Config config;
    config.audio.mic_device = "usb";
    menu.sync(config, two_microphones);
    const MenuItem& before = submenu(menu, microphone_menu);
    // Off, Default device, a separator, the two devices, a separator and Noise reduction make
    // seven; the devices are therefore children 3 and 4.
    ASSERT_EQ(before.children.size(), 7u);
    EXPECT_EQ(before.children[3].label, "Microphone (Onboard Audio)");
    EXPECT_EQ(before.children[4].label, "Microphone (USB Audio Device)");
    EXPECT_EQ(before.children[5].kind, MenuItemKind::separator);
    // The action counts within the list of microphones: child 4 of the submenu is device 1.
    EXPECT_EQ(*menu.find_action(before.children[4].id), MenuAction{MicDevice{1}});
    // A copy, because the next sync replaces the item that this id belongs to.
    const std::string old_usb_id = before.children[4].id;

    // The USB microphone is unplugged and a headset comes: the old item is gone for good.
    menu.sync(config, DeviceLists{.monitors = {}, .shared_screen = {}, .microphones = {"Microphone (Onboard Audio)", "Headset"}});
    const MenuItem& after = submenu(menu, microphone_menu);
    ASSERT_EQ(after.children.size(), 7u);
    EXPECT_EQ(after.children[4].label, "Headset");
    // The headset takes the same position and the same index 1, but under a new id. A click still
    // on its way with the old id finds nothing and so can't choose the headset by mistake.
    EXPECT_EQ(menu.find_action(old_usb_id), nullptr);
    EXPECT_EQ(*menu.find_action(after.children[4].id), MenuAction{MicDevice{1}});
    // The configuration still asks for "usb", which neither of the present microphones matches.
    EXPECT_TRUE(checked_in(after).empty());
    EXPECT_EQ(menu.microphone_names().size(), 2u);
    // This sync had no monitors, so the item for DP-1 from the sync before is gone too.
    EXPECT_TRUE(submenu(menu, monitor_menu).children.empty());
}

TEST(TrayMenuTest, MonitorItems)
{
    // The first monitor in the list is the primary, whatever its number. Its name has a device
    // prefix that the label leaves out: \\.\DISPLAY2 is shown as DISPLAY2.
    const DeviceLists devices{.monitors = {monitor("\\\\.\\DISPLAY2", 2560, 1440), monitor("DISPLAY1", 1920, 1080)},
                              .shared_screen = {},
                              .microphones = {}};
    const std::vector<std::string> labels{"DISPLAY2 (2560x1440, primary)", "DISPLAY1 (1920x1080)"};
    struct Case {
        uint64_t configured;
        std::string checked;
    };
    // An index past the list records the primary, so the primary is marked.
    for (const Case& c : {Case{0, labels[0]}, Case{1, labels[1]}, Case{5, labels[0]}}) {
        Config config;
        config.video.monitor = c.configured;
        // A new menu for each configured index, so the marks come from a single sync.
        TrayMenu menu = TrayMenu::build();
        menu.sync(config, devices);
        const MenuItem& monitors = submenu(menu, monitor_menu);
        ASSERT_EQ(monitors.children.size(), 2u);
        EXPECT_EQ(monitors.children[0].label, labels[0]);
        EXPECT_EQ(monitors.children[1].label, labels[1]);
        EXPECT_EQ(checked_in(monitors), std::vector<std::string>{c.checked}) << c.configured;
        // The action holds the position in the monitor list, 1, and not the number in the name,
        // which here is also 1 by coincidence.
        EXPECT_EQ(*menu.find_action(monitors.children[1].id), MenuAction{Monitor{1}});
    }
}

// On X11 the windows open now come in a submenu of their own; a recorded window takes
// the mark from the monitors, and the submenu follows the windows as they change.
TEST(TrayMenuTest, WindowItemsFollowTheOpenWindows)
{
    // The one monitor would be marked by its index 0; the window configured below has to take that
    // mark away.
    DeviceLists devices{.monitors = {monitor("DP-1", 1920, 1080)}, .shared_screen = {}, .windows = {"Game", "Editor"},
                        .microphones = {}};
    Config config;
    config.video.window = "Editor";
    TrayMenu menu = TrayMenu::build();
    menu.sync(config, devices);
    const std::vector<std::string> expected{"[ ] DP-1 (1920x1080, primary)", "Window >", "  [ ] Game",
                                            "  [x] Editor"};
    EXPECT_EQ(test::menu_lines(submenu(menu, monitor_menu).children), expected);
    const MenuItem& windows = submenu(menu, monitor_menu).children[1];
    // The action carries the window's title and not an index, so it doesn't depend on the order of
    // the windows.
    EXPECT_EQ(*menu.find_action(windows.children[0].id), MenuAction{Window{"Game"}});

    devices.windows = {"Terminal"};
    config.video.window.clear();
    // Replaces the device items and also sets their marks: with the window cleared, the mark goes
    // back to the monitor. References into the submenu taken before this call are not used
    // afterwards.
    menu.rebuild_device_items(config, devices);
    const std::vector<std::string> rebuilt{"[x] DP-1 (1920x1080, primary)", "Window >", "  [ ] Terminal"};
    EXPECT_EQ(test::menu_lines(submenu(menu, monitor_menu).children), rebuilt);

    // With no windows the submenu itself disappears, rather than staying as an empty one.
    devices.windows.clear();
    menu.rebuild_device_items(config, devices);
    EXPECT_EQ(test::menu_lines(submenu(menu, monitor_menu).children),
              std::vector<std::string>{"[x] DP-1 (1920x1080, primary)"});
}

// On Wayland the desktop picks the screen: the menu shows the shared one, marked, and
// the item that asks again; [video] monitor marks nothing.
TEST(TrayMenuTest, WaylandMonitorMenuShowsTheSharedScreenAndAsksAgain)
{
    struct Case {
        std::string shared;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Shared screen (1280x720)", {"[x] Shared screen (1280x720)", "Choose the screen again"}},
        // Before the desktop answered (or after the user declined): only the question.
        {"", {"Choose the screen again"}},
    };
    for (const Case& c : cases) {
        TrayMenu menu = TrayMenu::build();
        Config config;
        // Would mark a second monitor on X11; set here to show that it has no effect on this menu.
        config.video.monitor = 1;
        // shared_screen holds a value in both cases, even when it names no screen; the tests for
        // listed monitors pass {} and leave it unset.
        menu.sync(config, DeviceLists{.monitors = {}, .shared_screen = c.shared, .microphones = {}});
        const MenuItem& monitors = submenu(menu, monitor_menu);
        EXPECT_EQ(test::menu_lines(monitors.children), c.expected) << c.shared;
        // The question is the last item in both cases, with or without a shared screen above it.
        EXPECT_EQ(*menu.find_action(monitors.children.back().id), MenuAction{ChooseScreenAgain{}});
    }
}

}  // namespace
}  // namespace vastrel
