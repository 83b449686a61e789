// The tray on a real controller and a real configuration file: what each menu choice
// does, the device watch, and the tooltip. The icon and the desktop are stand-ins that
// write down what they were asked, since a test cannot click a question box.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "app/tray/tray.h"
#include "config/config_file.h"
#include "controller_harness.h"
#include "support/monitor_info.h"

namespace vastrel::test {
namespace {

// A 4x4 BGRX picture for the screenshot item.
const std::vector<uint8_t> black_pixels(64, 0);

// Shared between the test and the facility, since the facility itself is moved into the tray and
// out of the test's reach.
struct ShownTray {
    std::vector<std::string> tooltips;
    int images = 0;
    // Replaced whole on each show_menu, so tests read the labels and marks of the latest menu.
    TrayMenu menu = TrayMenu::build();
};

class RecordedFacility final : public TrayFacility {
public:
    explicit RecordedFacility(std::shared_ptr<ShownTray> shown) : shown_(std::move(shown)) {}
    void show_menu(const TrayMenu& menu) override { shown_->menu = menu; }
    void set_image(const TrayIconPixels&) override { ++shown_->images; }
    void set_tooltip(const std::string& text) override { shown_->tooltips.push_back(text); }

private:
    std::shared_ptr<ShownTray> shown_;
};

// Works in both directions: the shell writes down what it was asked, and the test sets beforehand
// how the question is answered.
struct DesktopRequests {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
    bool answer = false;
    int questions = 0;
    std::function<void()> while_asking;  // what the question box's own event loop runs
};

class RecordedShell final : public DesktopShell {
public:
    explicit RecordedShell(std::shared_ptr<DesktopRequests> requests) : requests_(std::move(requests)) {}
    void open_folder(const std::filesystem::path& folder) override { requests_->folders.push_back(folder); }
    void open_config_file(const std::filesystem::path& file) override { requests_->files.push_back(file); }
    bool confirm_restore_defaults() override
    {
        ++requests_->questions;
        // Runs before the answer is returned, as events do while a real box is open. It is empty
        // in most tests, and calling an empty std::function would throw.
        if (requests_->while_asking) {
            requests_->while_asking();
        }
        return requests_->answer;
    }

private:
    std::shared_ptr<DesktopRequests> requests_;
};

// The id of the item with this label path ("Backlog length/5 minutes").
std::string id_of(const TrayMenu& menu, const std::string& path)
{
    // Walks down one level for each part of the path: "Backlog length/5 minutes" finds the submenu
    // first and then looks among its children. A slash always separates levels, so a label that
    // contains one cannot be found.
    const std::vector<MenuItem>* items = &menu.items();
    std::string rest = path;
    while (true) {
        const size_t slash = rest.find('/');
        // Without a slash, find gives npos and substr takes all that is left, so the last part
        // needs no case of its own.
        const std::string label = rest.substr(0, slash);
        auto found = std::ranges::find(*items, label, &MenuItem::label);
        if (found == items->end()) {
            // An empty id means that there is no such item; choose relies on this to stop with the
            // path in its message.
            return "";
        }
        if (slash == std::string::npos) {
            return found->id;
        }
        items = &found->children;
        rest = rest.substr(slash + 1);
    }
}

bool checked(const TrayMenu& menu, const std::string& path)
{
    const std::string id = id_of(menu, path);
    bool result = false;
    // A lambda cannot name itself, so it is handed to itself as the first argument to go down into
    // submenus.
    auto visit = [&](auto& self, const std::vector<MenuItem>& items) -> void {
        for (const MenuItem& item : items) {
            if (item.id == id) {
                result = item.checked;
            }
            self(self, item.children);
        }
    };
    visit(visit, menu.items());
    return result;
}

class TrayActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device list is read through the lambda at each call, so a test can plug something in
        // by changing the devices member.
        auto tray = std::make_unique<Tray>(harness.controller(), std::make_unique<RecordedFacility>(shown),
                                           std::make_unique<RecordedShell>(desktop), [this] { return devices; });
        // The controller owns the tray from the next line on; this pointer is kept only to call it
        // directly.
        tray_ = tray.get();
        // The tray is in place before the start, so the menu and tooltip of the first start are
        // recorded as well.
        harness.controller().set_tray(std::move(tray));
        harness.write_config(std::string(default_config_text));
        harness.controller().start();
    }

    void choose(const std::string& path)
    {
        // Looked up in the menu shown at this moment, so a choice that has disappeared or been
        // renamed fails here and sends nothing.
        const std::string id = id_of(shown->menu, path);
        ASSERT_FALSE(id.empty()) << path;
        // Takes the same way as a click: the id goes through the channel and is handled when the
        // controller drains its events.
        harness.channel->send(AppEvent::Menu{id});
        harness.controller().drain_events();
    }

    LogCapture app_log{log::app};
    ControllerHarness harness;
    std::shared_ptr<ShownTray> shown = std::make_shared<ShownTray>();
    std::shared_ptr<DesktopRequests> desktop = std::make_shared<DesktopRequests>();
    DeviceLists devices{
        .monitors = {monitor("screen", 1920, 1080)}, .shared_screen = std::nullopt, .microphones = {"Test Microphone"}};
    Tray* tray_ = nullptr;
};

TEST_F(TrayActions, ABacklogChoiceIsWrittenRestartsAndMovesTheMark)
{
    EXPECT_TRUE(checked(shown->menu, "Backlog length/2 minutes"));
    // Taken after the setup, so the checks below count only the restarts caused by a choice.
    const int starts = harness.starts;
    choose("Backlog length/5 minutes");
    // Read back from the disk, which shows that the choice was saved and not just applied in
    // memory.
    EXPECT_EQ(load_config(harness.config_path()).config.backlog.seconds, 300u);
    EXPECT_EQ(harness.starts, starts + 1);
    EXPECT_TRUE(checked(shown->menu, "Backlog length/5 minutes"));
    EXPECT_FALSE(checked(shown->menu, "Backlog length/2 minutes"));

    // The value already in use: written again, nothing restarts, the mark stays.
    choose("Frame rate/60 fps");
    EXPECT_EQ(harness.starts, starts + 1);
    EXPECT_TRUE(checked(shown->menu, "Frame rate/60 fps"));
}

// Five seconds recorded, keyframes every 2 s: the item saves the last 3 s from the
// keyframe at 2 s, and its label follows the file.
TEST_F(TrayActions, TheLastSecondsItemSavesTheConfiguredLength)
{
    harness.write_config(set_config_value(
        set_config_value(default_config_text, "output", "dir", toml_quote((harness.folder() / "clips").string())),
        "hotkeys", "save_last_seconds", "3"));
    // Applied directly, without waiting for a tick to notice the file; the menu then carries the
    // label with 3 seconds that is chosen below.
    harness.controller().apply_config(false);
    // 300 frames make the five seconds at 60 frames per second.
    harness.latest->backlog = video_backlog(300);
    choose("Save last 3 seconds");
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 3.0 s to "), 1u);
}

TEST_F(TrayActions, TheScreenshotItemWritesTheNewestPicture)
{
    harness.write_config(
        set_config_value(default_config_text, "output", "dir", toml_quote((harness.folder() / "clips").string())));
    harness.controller().apply_config(false);
    // The frame only points at the pixels, which live as long as the program. Four rows of 16
    // bytes use exactly the 64 bytes there.
    harness.latest->picture = std::make_shared<video::CapturedFrame>(
        video::CapturedFrame{.pixels = black_pixels.data(), .width = 4, .height = 4, .stride_bytes = 16});
    choose("Save screenshot");
    ASSERT_TRUE(harness.wait_for_screenshot());
    // Only the folder is compared, because the file name comes from the default pattern.
    EXPECT_EQ(app_log.count_starting_with("[info] screenshot saved to " + (harness.folder() / "clips").string()), 1u);
}

TEST_F(TrayActions, RestoringTheDefaultsAsksFirst)
{
    // 60 seconds differs from the default of 120, so the file, the configuration in use and the
    // menu mark all show whether a restore took place.
    const std::string edited = set_config_value(default_config_text, "backlog", "seconds", "60");
    harness.write_config(edited);
    harness.controller().apply_config(false);

    desktop->answer = false;
    choose("Restore default configuration");
    EXPECT_EQ(desktop->questions, 1);
    EXPECT_EQ(read_file(harness.config_path()), edited);
    // A declined question must leave no trace, not even a backup copy.
    EXPECT_FALSE(std::filesystem::exists(backup_config_path(harness.config_path())));

    desktop->answer = true;
    choose("Restore default configuration");
    EXPECT_EQ(read_file(harness.config_path()), default_config_text);
    // The backup holds the user's text as it was before the restore, so the edits can still be
    // recovered.
    EXPECT_EQ(read_file(backup_config_path(harness.config_path())), edited);
    EXPECT_EQ(harness.controller().config().backlog.seconds, 120u);
    EXPECT_TRUE(checked(shown->menu, "Backlog length/2 minutes"));
}

// Qt runs timers and wake-ups inside the box's loop; a choice made meanwhile waits
// for the answer instead of editing the file under the question.
TEST_F(TrayActions, AChoiceMadeWhileTheQuestionIsOpenWaitsForTheAnswer)
{
    // Stays empty if the question is never asked, in which case the comparison with 120 fails too.
    std::optional<uint32_t> seconds_while_asking;
    desktop->answer = false;
    desktop->while_asking = [&] {
        harness.channel->send(AppEvent::Menu{id_of(shown->menu, "Backlog length/5 minutes")});
        // Both ways by which the controller could get at the choice are tried while the box is
        // open.
        harness.controller().tick();
        harness.controller().drain_events();
        seconds_while_asking = load_config(harness.config_path()).config.backlog.seconds;
    };
    choose("Restore default configuration");
    EXPECT_EQ(seconds_while_asking, 120u);
    // The answer was no, so the defaults were not restored, and the waiting choice was carried out
    // afterwards: 300 seconds.
    EXPECT_EQ(load_config(harness.config_path()).config.backlog.seconds, 300u);
}

TEST_F(TrayActions, OpeningAndQuitting)
{
    // Several levels are missing, so opening the folder has to create the whole path first.
    const std::filesystem::path clips = harness.folder() / "not" / "there" / "yet";
    harness.write_config(set_config_value(default_config_text, "output", "dir", toml_quote(clips.string())));
    harness.controller().apply_config(false);

    choose("Open clip folder");
    EXPECT_TRUE(std::filesystem::is_directory(clips));
    EXPECT_EQ(desktop->folders, std::vector<std::filesystem::path>{clips});

    choose("Open configuration");
    EXPECT_EQ(desktop->files, std::vector<std::filesystem::path>{harness.config_path()});

    choose("Quit");
    EXPECT_EQ(harness.quits, 1);
}

TEST_F(TrayActions, TheDeviceWatchFollowsTheConfiguredMonitor)
{
    // Monitors are counted from 0, so 1 is the second one, which is not attached yet. The mark is
    // therefore on the first screen.
    harness.write_config(set_config_value(default_config_text, "video", "monitor", "1"));
    harness.controller().apply_config(false);
    harness.run_ticks(1);
    // Taken after a tick has seen the initial devices, so only the changes below can add a start.
    const int starts = harness.starts;
    EXPECT_TRUE(checked(shown->menu, "Monitor/screen (1920x1080, primary)"));

    // A microphone comes: its item appears, nothing restarts.
    devices.microphones.push_back("USB-Mic");
    harness.run_ticks(1);
    // The menu is rebuilt for a device that has no part in the recording, while the start count
    // stays the same.
    EXPECT_FALSE(id_of(shown->menu, "Microphone/USB-Mic").empty());
    EXPECT_EQ(harness.starts, starts);

    // The configured second monitor comes: the recording restarts once.
    devices.monitors.push_back(monitor("second", 960, 540));
    // The tick notices the new list, finds the configured monitor in it and restarts, which also
    // moves the mark.
    harness.run_ticks(1);
    EXPECT_EQ(app_log.count("[info] the configured monitor is attached again, restarting"), 1u);
    EXPECT_EQ(harness.starts, starts + 1);
    EXPECT_TRUE(checked(shown->menu, "Monitor/second (960x540)"));
}

TEST_F(TrayActions, TheTooltipIsSetOnlyWhenItChanges)
{
    const size_t set_before = shown->tooltips.size();
    ASSERT_GT(set_before, 0u);
    // The first 19 characters are the whole first line with its line break, so no further text can
    // follow the state on that line.
    EXPECT_EQ(shown->tooltips.back().substr(0, 19), "vastrel: recording\n");
    EXPECT_NE(shown->tooltips.back().find("\nVideo buffer: up to 300 MB"), std::string::npos);
    tray_->update_tooltip();
    tray_->update_tooltip();
    // The memory line may move by a megabyte between two calls, but not twice.
    EXPECT_LE(shown->tooltips.size(), set_before + 1);
}

}  // namespace
}  // namespace vastrel::test
