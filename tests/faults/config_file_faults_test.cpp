// The configuration file broken, replaced, removed or written slowly while the tray
// application runs: it never crashes, says what is wrong, and keeps the settings in use
// where the file cannot be read; the clips it saves afterwards show which settings hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/notifications.h"
#include "support/wait_for.h"
#include "tray_app.h"

namespace vastrel::test {
namespace {

// The file of every test sets the pattern "kept-…"; a clip named so was saved with it.
bool saved_with_first_settings(const std::filesystem::path& clip)
{
    return clip.filename().string().starts_with("kept-");
}

class ConfigFileFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
    }

    // The file watch applies a change within two ticks; after that it has been seen.
    void wait_for_apply(int count = 1)
    {
        ASSERT_TRUE(app.wait_for_log("[INFO] the configuration file has changed", count)) << app.log();
    }

    Tone tone{440};
    TrayApp app{"[audio]\nmic = false\n"};
};

struct UnreadableFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    // What "configuration not applied: " is followed by (a part of it).
    const char* error_text;
    bool drop_access_override = false;
};

class UnreadableConfigFile : public ConfigFileFaults, public ::testing::WithParamInterface<UnreadableFile> {};

TEST_P(UnreadableConfigFile, KeepsThePreviousSettingsAndRecording)
{
    const UnreadableFile& fault = GetParam();
    ASSERT_TRUE(app.start(fault.drop_access_override)) << app.log();
    // Only the toast of the spoiled file counts: the desktop's history holds the earlier tests' too.
    const NotificationsSince notices;
    fault.spoil(app.config());
    wait_for_apply();
    ASSERT_TRUE(app.wait_for_log("[WARN] configuration not applied: ")) << app.log();
    EXPECT_NE(app.log().find(fault.error_text), std::string::npos) << app.log();
    std::vector<ShownNotification> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = notices.shown();
        return !shown.empty();
    })) << app.log();
    EXPECT_EQ(shown.front().summary, "The configuration file contains an error");
    EXPECT_EQ(shown.front().body, "The previous settings remain in use.");

    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    EXPECT_TRUE(saved_with_first_settings(clip)) << clip;
    expect_valid_clip_with_sound(clip);
    EXPECT_EQ(count_of(app.log(), "[INFO] recording "), 1) << "the recording was restarted:\n" << app.log();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string random_bytes(std::size_t count)
{
    std::mt19937 generator(17);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConfigFile,
    ::testing::Values(
        UnreadableFile{.name = "BrokenSyntax",
                       .spoil = [](const auto& path) { write_bytes(path, "[output\nfilename = \"broken-%H\"\n"); },
                       .error_text = "Error while parsing table header: expected ']', saw '\\n'"},
        UnreadableFile{.name = "RandomBytes",
                       .spoil = [](const auto& path) { write_bytes(path, random_bytes(4096)); },
                       .error_text = "stream did not contain valid UTF-8"},
        UnreadableFile{.name = "NotUtf8",
                       .spoil =
                           [](const auto& path) {
                               write_bytes(path, "[output]\nfilename = \"caf\xe9-%H\"\n");
                           },
                       .error_text = "stream did not contain valid UTF-8"},
        UnreadableFile{.name = "AHundredMegabytes",
                       .spoil =
                           [](const auto& path) {
                               std::ofstream file(path, std::ios::binary | std::ios::trunc);
                               const std::string comment = "# " + std::string(97, '.') + "\n";
                               for (int i = 0; i < 1'000'000; ++i) {
                                   file << comment;
                               }
                               file << "[output]\nfilename = \"big-%H\"\n";
                           },
                       .error_text = "File too large"},
        UnreadableFile{.name = "ReplacedByAFolder",
                       .spoil =
                           [](const auto& path) {
                               std::filesystem::remove(path);
                               std::filesystem::create_directory(path);
                           },
                       .error_text = "Is a directory"},
        UnreadableFile{.name = "MadeUnreadable",
                       .spoil =
                           [](const auto& path) {
                               std::filesystem::permissions(path, std::filesystem::perms::none);
                               // A change of permissions alone keeps the write time the
                               // watch looks at, as an editor's save would not.
                               utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
                           },
                       .error_text = "Permission denied",
                       .drop_access_override = true}),
    [](const ::testing::TestParamInfo<UnreadableFile>& info) { return std::string(info.param.name); });

TEST_F(ConfigFileFaults, ADeletedFileIsMadeAgainWithTheDefaults)
{
    ASSERT_TRUE(app.start()) << app.log();
    std::filesystem::remove(app.config());
    // Applying the missing file writes the default text; the watch starts from the file
    // as written, so that text is not applied a second time.
    wait_for_apply();
    EXPECT_NE(read_file(app.config()).find("[output]"), std::string::npos);
    ASSERT_TRUE(app.wait_for_log("[INFO] recording ", 2)) << app.log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(count_of(app.log(), "[INFO] the configuration file has changed"), 1) << app.log();
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    EXPECT_TRUE(clip.filename().string().starts_with("vastrel_")) << clip;
    expect_valid_clip_with_sound(clip);
    EXPECT_EQ(count_of(app.log(), "configuration not applied"), 0) << app.log();
}

TEST_F(ConfigFileFaults, AFileWrittenInFiveStepsIsAppliedOnceWhole)
{
    ASSERT_TRUE(app.start()) << app.log();
    const std::string text = "[output]\ndir = '" + app.clips().string() +
                             "'\nfilename = \"steps-%H-%M-%S\"\n[notify]\nvolume = 20\n[audio]\nmic = false\n";
    {
        std::ofstream file(app.config(), std::ios::binary | std::ios::trunc);
        const std::size_t step = text.size() / 5 + 1;
        for (std::size_t at = 0; at < text.size(); at += step) {
            file << text.substr(at, step) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    wait_for_apply();
    // Two more ticks in which a second apply would show.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(count_of(app.log(), "[INFO] the configuration file has changed"), 1) << app.log();
    EXPECT_EQ(count_of(app.log(), "configuration not applied"), 0) << app.log();
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    EXPECT_TRUE(clip.filename().string().starts_with("steps-")) << clip;
    expect_valid_clip_with_sound(clip);
    // Only [output] and [notify] changed: the recording went on.
    EXPECT_EQ(count_of(app.log(), "[INFO] recording "), 1) << app.log();
}

}  // namespace
}  // namespace vastrel::test
