/*
 * Checks how a menu choice becomes edits of the configuration file. The fixture takes a choice
 * through the full path: load the file, compute the edits, apply them, load again. Other tests
 * call menu_edits directly where the exact edits, their order or their absence matter. Tests that
 * call the fixture's helper repeatedly build on the file left by the call before, unless they
 * remove it.
 */
#include "app/tray/menu_edits.h"

#include <functional>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

using namespace menu_action;

// Each choice is written into a real file the way the controller does, and the file
// read back must say what the choice means.
class MenuEditsTest : public testing::Test {
protected:
    // Writes the choice's edits and reads the file back; the configuration in use is
    // what the file said before.
    Config choose(const MenuAction& action)
    {
        // Loaded anew on each call, so a choice that depends on the current value, such as
        // StartAtLogin, sees the result of the previous one.
        const Config in_use = load_config(path_).config;
        auto edits = menu_edits(action, in_use, microphones_);
        // An EXPECT with an if, because the ASSERT macros return without a value and can't be used
        // in a function that returns a Config.
        EXPECT_TRUE(edits.has_value());
        if (edits) {
            EXPECT_TRUE(apply_config_edits(path_, *edits).has_value());
        }
        const LoadedConfig loaded = load_config(path_);
        // The message is streamed only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(loaded.messages.empty()) << loaded.messages.front();
        return loaded.config;
    }

    // Must stay declared before path_, which is initialized from it.
    test::TempDir dir_;
    const std::filesystem::path path_ = dir_.path() / "config.toml";
    // The quotes and the backslash in the second name make the write and read back go through TOML
    // escaping.
    const std::vector<std::string> microphones_{"Microphone (Onboard Audio)", "Studio \"Mic\" \\ 2"};
};

TEST_F(MenuEditsTest, EachSettingChoiceWritesItsValue)
{
    struct Case {
        MenuAction action;
        std::function<void(Config&)> expected_change;
    };
    // The expected change is applied to a default Config. An empty change means the choice equals
    // the default: monitor size for 0x0, and 60 fps.
    const std::vector<Case> cases{
        {BacklogSeconds{300}, [](Config& c) { c.backlog.seconds = 300; }},
        {VideoBitrate{5}, [](Config& c) { c.video.bitrate_mbit = 5; }},
        {Resolution{2560, 1440}, [](Config& c) { c.video.width = 2560, c.video.height = 1440; }},
        {Resolution{0, 0}, [](Config&) {}},
        {FrameRate{30}, [](Config& c) { c.video.fps = 30; }},
        {FrameRate{60}, [](Config&) {}},
        {Monitor{1}, [](Config& c) { c.video.monitor = 1; }},
        {Window{"Game \"One\""}, [](Config& c) { c.video.window = "Game \"One\""; }},
        {MicOff{}, [](Config& c) { c.audio.mic = false; }},
        {NoiseReductionLevel{NoiseReduction::max}, [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::max; }},
        {NoiseReductionLevel{NoiseReduction::medium},
         [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::medium; }},
    };
    for (const Case& c : cases) {
        // Without the file each case starts from the defaults, so a value left by an earlier case
        // can't show up in the comparison.
        std::filesystem::remove(path_);
        Config expected;
        c.expected_change(expected);
        EXPECT_EQ(choose(c.action), expected) << c.action.index();
    }
}

TEST_F(MenuEditsTest, ResolutionIsOneWriteInOrder)
{
    const auto edits = menu_edits(Resolution{1920, 1080}, Config{}, {});
    const std::vector<ConfigEdit> expected{{"video", "width", "1920"}, {"video", "height", "1080"}};
    EXPECT_EQ(edits, expected);
}

TEST_F(MenuEditsTest, AMonitorChosenEndsTheRecordingOfAWindow)
{
    const auto edits = menu_edits(Monitor{2}, Config{}, {});
    // The last value is the TOML text of an empty string, quotes included, since edits carry
    // values as they stand in the file.
    const std::vector<ConfigEdit> expected{{"video", "monitor", "2"}, {"video", "window", "\"\""}};
    EXPECT_EQ(edits, expected);
}

TEST_F(MenuEditsTest, MicrophoneChoicesWriteBothEntries)
{
    EXPECT_EQ(choose(MicOff{}).audio.mic, false);

    // The file still says that the microphone is off from the choice above, so choosing a device
    // has to switch it on as well as name it.
    const Config device = choose(MicDevice{1});
    EXPECT_TRUE(device.audio.mic);
    EXPECT_EQ(device.audio.mic_device, microphones_[1]);

    const Config default_device = choose(DefaultMic{});
    EXPECT_TRUE(default_device.audio.mic);
    EXPECT_EQ(default_device.audio.mic_device, "");
    // The loaded value alone would not tell an empty entry from a missing one, so the text is
    // searched for the line itself.
    EXPECT_NE(read_config_text(path_)->find("mic_device = \"\"\n"), std::string::npos);
}

TEST_F(MenuEditsTest, AMicrophoneItemThatIsGoneWritesNothing)
{
    // Two names give the indexes 0 and 1, so 2 is the first one past the list.
    EXPECT_FALSE(menu_edits(MicDevice{2}, Config{}, microphones_).has_value());
}

TEST_F(MenuEditsTest, StartAtLoginFlipsTheValueInUse)
{
    // The first choice turns false into true; the second reads that true from the file and turns
    // it back.
    EXPECT_TRUE(choose(StartAtLogin{}).general.start_with_windows);
    EXPECT_FALSE(choose(StartAtLogin{}).general.start_with_windows);
}

TEST_F(MenuEditsTest, ChoicesThatAreNotSettingsWriteNothing)
{
    for (const MenuAction& action : std::vector<MenuAction>{SaveClip{}, OpenClipFolder{}, OpenConfig{},
                                                            ReloadConfig{}, RestoreDefaultConfig{}, Quit{}}) {
        EXPECT_FALSE(menu_edits(action, Config{}, microphones_).has_value()) << action.index();
    }
}

}  // namespace
}  // namespace vastrel
