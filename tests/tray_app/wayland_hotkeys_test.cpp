// The save hotkeys on a Wayland desktop, in scripts/test-desktop-wayland: bound through
// the real portal frontend to its stand-in GlobalShortcuts backend, whose test hook
// presses them; and, in a desktop started without that backend, what the user is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "running_app.h"
#include "support/notifications.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* bound_line = "[INFO] hotkeys: bound through the desktop's global shortcuts: ";
constexpr const char* no_shortcuts_line = "[INFO] hotkeys: the desktop offers no global shortcuts (";

Finished desktop_control(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{std::getenv("VASTREL_DESKTOP_CONTROL")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
}

// The shortcuts the stand-in backend holds: "id<TAB>description<TAB>trigger", one per
// shortcut of every open session.
std::vector<std::string> bound_shortcuts()
{
    std::vector<std::string> rows;
    for (const auto& line : lines_of(desktop_control({"shortcuts"}).out)) {
        rows.push_back(line.substr(line.find('\t') + 1));
    }
    return rows;
}

// Waits for the first start of the recording to succeed or fail; true when it records.
bool records(const RunningApp& app)
{
    for (int i = 0; i < 600; ++i) {
        if (app.count("[INFO] recording ") > 0) {
            return true;
        }
        if (app.count("[ERROR] recording could not be started: ") > 0) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the recording neither started nor failed: " << app.log();
    return false;
}

// The press numbered `attempt` saved a clip (screenshots beside the clips aside).
void expect_saved(const RunningApp& app, int attempt)
{
    EXPECT_TRUE(app.wait_for("[INFO] saved ", attempt)) << app.log();
    const auto files = app.clip_files();
    EXPECT_EQ(std::ranges::count_if(files, [](const auto& file) { return file.extension() == ".mp4"; }), attempt);
}

bool desktop_has_global_shortcuts()
{
    return run({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.DBus.Properties.Get",
                "org.freedesktop.portal.GlobalShortcuts", "version"})
               .status == 0;
}

TEST(WaylandGlobalShortcuts, BindTheConfiguredCombinationsPressesSaveAndAChangeRebinds)
{
    if (!on_wayland_test_desktop() || !desktop_has_global_shortcuts()) {
        GTEST_SKIP() << "needs scripts/test-desktop-wayland with its GlobalShortcuts backend";
    }
    desktop_control({"reset"});
    RunningApp app(light_recording +
                       "[hotkeys]\nsave_last = \"Ctrl+Shift+F9\"\nsave_last_seconds = 5\nscreenshot = \"Ctrl+F7\"\n",
                   wayland_display());
    ASSERT_TRUE(app.wait_for(bound_line)) << app.log();
    EXPECT_EQ(bound_shortcuts(), (std::vector<std::string>{
                                     "save\tSave the backlog as a clip\tALT+F10",
                                     "save-last\tSave only the last seconds of the backlog as a clip\tCTRL+SHIFT+F9",
                                     "screenshot\tSave the recorded picture as a screenshot\tCTRL+F7",
                                 }));
    EXPECT_EQ(app.count(no_shortcuts_line), 0);

    // The desktop's screen cast works, so a failed start is a fault, not a case to allow.
    ASSERT_TRUE(records(app)) << app.log();
    std::this_thread::sleep_for(8s);
    ASSERT_EQ(desktop_control({"activate", "save"}).status, 0);
    expect_saved(app, 1);
    ASSERT_EQ(desktop_control({"activate", "save-last"}).status, 0);
    expect_saved(app, 2);
    {
        const auto clips = app.clip_files();
        ASSERT_EQ(clips.size(), 2u);
        const double shorter = std::min(clip_seconds(clips[0]), clip_seconds(clips[1]));
        EXPECT_GE(shorter, 5.0 - 0.05);
        EXPECT_LT(shorter, 5.0 + 2.0);
    }

    // The screenshot shortcut, which leaves no clip.
    ASSERT_EQ(desktop_control({"activate", "screenshot"}).status, 0);
    EXPECT_TRUE(app.wait_for("[INFO] screenshot saved to ")) << app.log();

    // A new combination in the file: the old session goes, a new one binds it.
    app.write_config(light_recording + "[hotkeys]\nsave = \"Super+Home\"\n");
    ASSERT_TRUE(app.wait_for(bound_line, 2)) << app.log();
    EXPECT_EQ(bound_shortcuts(), std::vector<std::string>{"save\tSave the backlog as a clip\tLOGO+Home"});
    ASSERT_EQ(desktop_control({"activate", "save"}).status, 0);
    expect_saved(app, 3);
    EXPECT_EQ(app.stop().status, 0);
}

// Run by scripts/run-tests in a Wayland desktop started with VASTREL_GLOBAL_SHORTCUTS=0.
TEST(WaylandWithoutGlobalShortcuts, TellTheUserOnceAndTheSaveCommandStillWorks)
{
    if (!on_wayland_test_desktop() || desktop_has_global_shortcuts() || !have_notification_server()) {
        GTEST_SKIP() << "needs scripts/test-desktop-wayland started with VASTREL_GLOBAL_SHORTCUTS=0";
    }
    shown_notifications();
    RunningApp app(light_recording, wayland_display());
    ASSERT_TRUE(app.wait_for(no_shortcuts_line)) << app.log();
    ASSERT_TRUE(records(app)) << app.log();
    std::this_thread::sleep_for(3s);

    // Another combination in the file changes nothing about that.
    app.write_config(light_recording + "[hotkeys]\nsave = \"Ctrl+F9\"\n");
    ASSERT_TRUE(app.wait_for("[INFO] the configuration file has changed")) << app.log();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(app.count(no_shortcuts_line), 1);
    EXPECT_EQ(app.count(bound_line), 0);
    int told = 0;
    for (const auto& shown : shown_notifications()) {
        told += shown.summary == "This desktop has no global hotkeys for vastrel" ? 1 : 0;
    }
    EXPECT_EQ(told, 1);

    const Finished saved = run({VASTREL_BINARY, "--save"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(app.clip_files().size(), 1u);
    EXPECT_EQ(saved.out, app.clip_files()[0].string() + "\n");
    expect_saved(app, 1);
    EXPECT_EQ(app.stop().status, 0);
}

}  // namespace
}  // namespace vastrel::test
