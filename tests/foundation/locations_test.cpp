/*
 * Checks which paths the program uses for its configuration, log, runtime data and clips under
 * different values of HOME and the XDG variables, and then the defaults and enum spellings of the
 * configuration. The folder tests share a fixture that changes the environment of the test process
 * and puts it back in TearDown, so changes made through its set method do not reach later tests.
 * They set the variables first and then call the path functions, which have to follow the new
 * values within the same process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "config/config.h"

namespace vastrel {
namespace {

// Sets or clears environment variables for one test and restores them after.
class Environment : public testing::Test {
protected:
    // An empty optional removes the variable, which is not the same as setting it to an empty
    // string.
    void set(const char* name, std::optional<std::string> value)
    {
        // Only the first change of a name saves the old value. A test that sets HOME twice would
        // otherwise restore its own first value instead of the original one.
        if (!saved.contains(name)) {
            const char* old = std::getenv(name);
            // The text is copied because the pointer from getenv may not survive the setenv below.
            // A variable that was unset is stored as an empty optional, so that TearDown removes
            // it again.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // googletest also calls this when a fatal assertion has ended the test body early.
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(Environment, DataFolderFollowsXdgConfigHome)
{
    set("XDG_CONFIG_HOME", "/cfg");
    set("HOME", "/home/u");
    EXPECT_EQ(config_dir(), "/cfg/vastrel");
    EXPECT_EQ(default_config_path(), "/cfg/vastrel/config.toml");
    EXPECT_EQ(log_file_path(), "/cfg/vastrel/vastrel.log");

    set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config_dir(), "/home/u/.config/vastrel");

    set("HOME", std::nullopt);
    // With neither variable set the path is relative to the working directory.
    EXPECT_EQ(default_config_path(), "vastrel/config.toml");
}

TEST_F(Environment, RelativeXdgFoldersCountAsUnset)
{
    set("HOME", "/home/u");
    set("XDG_CONFIG_HOME", "cfg");
    set("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(config_dir(), "/home/u/.config/vastrel");
    // The runtime folder falls back to the configuration folder, "vastrel" part included. An
    // absolute XDG_RUNTIME_DIR is used as it stands, with nothing appended.
    EXPECT_EQ(runtime_dir(), "/home/u/.config/vastrel");

    set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(runtime_dir(), "/run/user/1000");
    set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(runtime_dir(), "/home/u/.config/vastrel");
}

TEST_F(Environment, ClipFolderSettingStartingWithTildeIsInTheHomeFolder)
{
    set("HOME", "/home/u");
    // A tilde counts only when it is the whole setting or a slash follows it. In "~//Clips/game"
    // the extra slash has to go as well: joining the absolute path "/Clips/game" to the home
    // folder with std::filesystem would replace the home folder.
    const struct {
        std::string setting;
        std::filesystem::path folder;
    } cases[] = {
        {"~/Clips", "/home/u/Clips"},
        {"~", "/home/u"},
        {"~/", "/home/u"},
        {"~//Clips/game", "/home/u/Clips/game"},
        {"~user/Clips", "~user/Clips"},  // another user's home is not looked up
        {"Clips/~/x", "Clips/~/x"},
    };
    Config config;
    for (const auto& c : cases) {
        config.output.dir = c.setting;
        EXPECT_EQ(output_dir(config), c.folder) << c.setting;
    }
}

TEST_F(Environment, ClipFolderIsTheSettingOrTheVideosFolder)
{
    const auto home = std::filesystem::path(testing::TempDir()) / "locations-home";
    // Opening an ofstream creates no folders, so .config must exist before user-dirs.dirs is
    // written below.
    std::filesystem::create_directories(home / ".config");
    set("HOME", home.string());
    set("XDG_CONFIG_HOME", std::nullopt);
    set("XDG_VIDEOS_DIR", std::nullopt);

    Config config;
    config.output.dir = "relative/clips";
    // A setting is used as given: no "vastrel" is appended, and a relative path stays relative.
    EXPECT_EQ(output_dir(config), "relative/clips");

    config.output.dir.clear();
    // An earlier run may have left this file in the temporary folder, and the fallback to Videos
    // shows only without it.
    std::filesystem::remove(home / ".config" / "user-dirs.dirs");
    EXPECT_EQ(output_dir(config), home / "Videos" / "vastrel");

    const struct {
        std::string line;
        std::filesystem::path folder;
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Filme\"", home / "Filme" / "vastrel"},
        {"XDG_VIDEOS_DIR=\"/srv/videos\"", "/srv/videos/vastrel"},
        {"XDG_VIDEOS_DIR=\"relative\"", home / "Videos" / "vastrel"},  // not absolute: ignored
        {"# XDG_VIDEOS_DIR=\"/x\"", home / "Videos" / "vastrel"},
    };
    for (const auto& c : cases) {
        // Each round replaces the file, and the temporary stream closes it at the end of the
        // statement, before output_dir reads it. The music line in front shows that other keys are
        // passed over.
        std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n" << c.line << "\n";
        EXPECT_EQ(output_dir(config), c.folder) << c.line;
    }

    set("HOME", std::nullopt);
    EXPECT_EQ(output_dir(config), std::filesystem::path("Videos") / "vastrel");
}

TEST(ConfigModel, DefaultsAndFieldComparison)
{
    const Config defaults;
    EXPECT_EQ(defaults.hotkeys.save, "Alt+F10");
    EXPECT_EQ(defaults.output.filename, "vastrel_%Y-%m-%d_%H-%M-%S");
    EXPECT_EQ(defaults.backlog.seconds, 120u);
    EXPECT_EQ(defaults.video.fps, 60u);
    EXPECT_EQ(defaults.audio.mic_noise_reduction, NoiseReduction::low);
    EXPECT_EQ(defaults.notify.volume, 15u);

    Config changed = defaults;
    EXPECT_EQ(changed, defaults);
    // A change to one field inside a section is enough to make two configurations unequal.
    changed.audio.mic_gain_db = 0.5f;
    EXPECT_NE(changed, defaults);
}

TEST(ConfigModel, SpellingsRoundTrip)
{
    // The same name tables serve both directions, from value to text and from text to value.
    // Matching respects case, so "MAX" gives no value.
    EXPECT_EQ(spelling(Codec::hevc, codec_names), "hevc");
    EXPECT_EQ(parse_spelling<NoiseReduction>("max", noise_reduction_names), NoiseReduction::max);
    EXPECT_FALSE(parse_spelling<NoiseReduction>("MAX", noise_reduction_names).has_value());
    EXPECT_EQ(parse_spelling<Encoder>("qsv", encoder_names), Encoder::qsv);
    EXPECT_EQ(parse_spelling<Tracks>("separate", tracks_names), Tracks::separate);
}

}  // namespace
}  // namespace vastrel
