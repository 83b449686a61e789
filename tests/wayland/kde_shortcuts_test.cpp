// The save hotkeys through KDE's own GlobalShortcuts backend (xdg-desktop-portal-kde, with
// kwin's kglobalaccel behind it), in the KDE flavour of scripts/test-desktop-wayland: the
// keys KDE gives each shortcut, the triggers the program reads back, and a save that KDE
// fires. kwin's virtual backend has no input device, so KDE fires the shortcut through
// kglobalaccel's invokeShortcut, the path a key press takes from there on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "pipewire_picture_source.h"
#include "support/media_probe.h"
#include "wayland_desktop.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* bound_line = "[INFO] hotkeys: bound through the desktop's global shortcuts: ";
const std::string three_hotkeys = "[hotkeys]\nsave_last = \"Ctrl+Shift+F9\"\nscreenshot = \"Super+Home\"\n";

bool in_kde_desktop()
{
    const char* compositor = std::getenv("VASTREL_WAYLAND_COMPOSITOR");
    return have_wayland_desktop() && compositor != nullptr && std::string(compositor) == "kwin";
}

// The keys KDE's registry holds for each shortcut of the program's live session, by id.
std::map<std::string, std::string> kde_keys()
{
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines_of(desktop_control({"kde-shortcuts"}))) {
        // component, id, description, keys
        const auto id_at = line.find('\t') + 1;
        const auto id_end = line.find('\t', id_at);
        keys[line.substr(id_at, id_end - id_at)] = line.substr(line.rfind('\t') + 1);
    }
    return keys;
}

// The triggers of the program's last "bound" line ("save = Alt+F10, ..."), by id.
std::map<std::string, std::string> logged_triggers(const WaylandApp& app)
{
    std::string bound;
    for (const std::string& line : lines_of(app.log())) {
        if (const auto at = line.find(bound_line); at != std::string::npos) {
            bound = line.substr(at + std::string(bound_line).size());
        }
    }
    std::map<std::string, std::string> triggers;
    for (std::size_t start = 0; start < bound.size();) {
        const auto end = std::min(bound.find(", ", start), bound.size());
        const std::string entry = bound.substr(start, end - start);
        const auto equals = entry.find(" = ");
        triggers[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 3);
        start = end + 2;
    }
    return triggers;
}

class WaylandKdeShortcuts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!in_kde_desktop()) {
            GTEST_SKIP() << "needs the KDE flavour of the Wayland test desktop (VASTREL_WAYLAND_COMPOSITOR=kwin)";
        }
        desktop_control({"reset"});
    }
};

TEST_F(WaylandKdeShortcuts, KdeGivesThePreferredKeysAndItsActivationSavesAClip)
{
    // kwin offers no screen cast here: the stand-in shares a test's own stream.
    PipeWirePictureSource source(320, 240, 0x0000ff00u);
    ASSERT_NE(source.node_id(), 0u) << "the picture source has no node";
    desktop_control({"share-node", std::to_string(source.node_id()), "320x240"});
    WaylandApp app(light_recording + three_hotkeys);
    ASSERT_TRUE(app.wait_for(bound_line)) << app.log();

    // KDE reads the program's triggers (LOGO is KDE's Meta) and says so in its answer.
    const std::map<std::string, std::string> expected = {
        {"save", "Alt+F10"}, {"save-last", "Ctrl+Shift+F9"}, {"screenshot", "Meta+Home"}};
    EXPECT_EQ(kde_keys(), expected);
    EXPECT_EQ(logged_triggers(app), expected) << app.log();

    ASSERT_TRUE(app.wait_for("[INFO] recording Shared screen (320x240)")) << app.log();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(desktop_control({"kde-activate", "save"}), "1\n");
    ASSERT_TRUE(app.wait_for("[INFO] saved ")) << app.log();
    const auto clips = app.clip_files();
    ASSERT_EQ(clips.size(), 1u);
    const ClipInfo info = probe_clip(clips.front());
    ASSERT_FALSE(info.streams.empty());
    EXPECT_EQ(info.streams[0].width, 320);
    EXPECT_EQ(info.streams[0].height, 240);
    EXPECT_GT(info.duration_seconds, 2.0);
}

// A changed combination in the file binds again in a new session. KDE keeps a shortcut's
// keys under the session's token, also after the session closed; in a session of another
// token the shortcuts that were bound before would get no keys at all, while KDE's answer
// still named them.
TEST_F(WaylandKdeShortcuts, ABindAfterAChangeKeepsKeysForEveryShortcut)
{
    WaylandApp app(light_recording);
    ASSERT_TRUE(app.wait_for(bound_line)) << app.log();
    EXPECT_EQ(kde_keys(), (std::map<std::string, std::string>{{"save", "Alt+F10"}}));

    app.write_config(light_recording + three_hotkeys);
    ASSERT_TRUE(app.wait_for(bound_line, 2)) << app.log();
    const auto keys = kde_keys();
    EXPECT_EQ(keys.size(), 3u);
    for (const auto& [id, trigger] : logged_triggers(app)) {
        EXPECT_FALSE(keys.contains(id) && keys.at(id).empty()) << id << " has no keys in KDE";
        EXPECT_EQ(keys.contains(id) ? keys.at(id) : "", trigger) << id;
    }
}

}  // namespace
}  // namespace vastrel::test
