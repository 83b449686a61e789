// Applying the configuration file: what restarts the recording, what re-binds the
// hotkey, what the user is told about a broken file, and when the file watch applies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <cstdlib>

#include "app/controller/restart_rules.h"
#include "config/config_text.h"
#include "controller_harness.h"

namespace vastrel::test {
namespace {

// Each call starts again from the default text, so the result differs from it in one setting. To
// change two, pass the result through set_config_value once more.
std::string with_value(std::string_view section, std::string_view key, std::string_view value)
{
    return set_config_value(default_config_text, section, key, value);
}

class Apply : public ::testing::Test {
protected:
    // The file has to be in place before start(), which creates one itself when there is none.
    void start_with(const std::string& text)
    {
        harness.write_config(text);
        harness.controller().start();
    }

    // Declared before the harness, so that it is already capturing when the harness is built and
    // is destroyed after it.
    LogCapture app_log{log::app};
    ControllerHarness harness;
};

TEST_F(Apply, OnlyRecordingSettingsRestartTheRecording)
{
    // The values are the text put into the file, so strings bring their own quotes. Flags left out
    // of a row are false: that hotkey must not be bound again.
    const struct {
        const char* section;
        const char* key;
        const char* value;
        bool restarts;
        bool rebinds;
        bool rebinds_save_last = false;
        bool rebinds_screenshot = false;
    } cases[] = {
        {"notify", "volume", "40", false, false},
        {"notify", "toast", "false", false, false},
        {"output", "filename", "\"clip_%H\"", false, false},
        {"general", "start_with_windows", "true", false, false},
        {"hotkeys", "save", "\"Ctrl+F9\"", false, true},
        {"hotkeys", "save_last", "\"Ctrl+F8\"", false, false, true},
        {"hotkeys", "save_last_seconds", "10", false, false},
        {"hotkeys", "screenshot", "\"Ctrl+F7\"", false, false, false, true},
        {"backlog", "seconds", "60", true, false},
        {"backlog", "storage", "\"disk\"", true, false},
        {"backlog", "clear_after_save", "true", false, false},
        {"video", "fps", "30", true, false},
        {"video", "cursor", "false", true, false},
        {"video", "bitrate_mbit", "8", true, false},
        {"audio", "mic_device", "\"Test Microphone\"", true, false},
        {"audio", "tracks", "\"separate\"", true, false},
        {"audio", "mic_gain_db", "3.5", true, false},
        // The same number written another way is the same setting.
        {"audio", "mic_gain_db", "0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.value);
        // Every row has its own controller, so the counts start from one and a 2 below means
        // exactly one more start or binding.
        ControllerHarness h;
        h.write_config(default_config_text.data());
        h.controller().start();
        ASSERT_EQ(h.starts, 1);
        ASSERT_EQ(h.hotkey_bindings.size(), 1u);
        ASSERT_EQ(h.save_last_hotkey_bindings, std::vector<std::string>{""});
        ASSERT_EQ(h.screenshot_hotkey_bindings, std::vector<std::string>{""});
        // Kept from before the apply, so that the checks below look at the first recording even
        // when a second one has started.
        const auto first = h.latest;

        h.write_config(with_value(c.section, c.key, c.value));
        // With false, only what differs takes effect; true restarts and binds again even when the
        // file is unchanged, as AnExplicitApplyOfAnUnchangedFileRebindsAndRestarts shows.
        h.controller().apply_config(false);
        EXPECT_EQ(h.starts, c.restarts ? 2 : 1);
        // The old recording may still be stopping when apply_config returns, so destroyed is read
        // only after this wait.
        h.controller().wait_until_recordings_stopped();
        EXPECT_EQ(first->destroyed, c.restarts);
        EXPECT_EQ(h.hotkey_bindings.size(), c.rebinds ? 2u : 1u);
        EXPECT_EQ(h.save_last_hotkey_bindings.size(), c.rebinds_save_last ? 2u : 1u);
        EXPECT_EQ(h.screenshot_hotkey_bindings.size(), c.rebinds_screenshot ? 2u : 1u);
        EXPECT_TRUE(h.toasts.empty());
    }
}

// The lists of programs apply to the running recording, which keeps its backlog; only
// a change that adds or removes the own track needs a new recording.
TEST_F(Apply, ProgramListsApplyWithoutARestartUnlessTheOwnTrackComesOrGoes)
{
    const std::string separate = with_value("audio", "tracks", "\"separate\"");
    // Already has an own track, so the last two rows can rename it or take it away.
    const std::string separate_with_own = set_config_value(separate, "audio", "own_track", "[\"voice\"]");
    // The same own_track edit appears with and without separate tracks: only with them does it add
    // a track and so restart the recording. Replacing "voice" by "chat" keeps the number of tracks
    // and applies in place.
    const struct {
        const char* name;
        std::string before;
        const char* key;
        const char* value;
        bool restarts;
    } cases[] = {
        {"leave out", std::string(default_config_text), "system_leave_out", "[\"Discord\", \"spotify\"]", false},
        {"only", std::string(default_config_text), "system_only", "[\"game\"]", false},
        {"own track while mixed", std::string(default_config_text), "own_track", "[\"voice\"]", false},
        {"own track comes", separate, "own_track", "[\"voice\"]", true},
        {"own track names another program", separate_with_own, "own_track", "[\"chat\"]", false},
        {"own track goes", separate_with_own, "own_track", "[]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.write_config(c.before);
        h.controller().start();
        ASSERT_EQ(h.starts, 1);
        const auto first = h.latest;

        h.write_config(set_config_value(c.before, "audio", c.key, c.value));
        h.controller().apply_config(false);
        EXPECT_EQ(h.starts, c.restarts ? 2 : 1);
        h.controller().wait_until_recordings_stopped();
        EXPECT_EQ(first->destroyed, c.restarts);
        // A recording about to be replaced must not be given the new lists. One that stays gets
        // them exactly once, as the whole audio section now in use.
        if (c.restarts) {
            EXPECT_TRUE(first->followed_lists.empty());
        } else {
            ASSERT_EQ(first->followed_lists.size(), 1u);
            EXPECT_EQ(first->followed_lists[0], h.controller().config().audio);
        }
    }
}

TEST_F(Apply, ANotANumberGainCountsAsChanged)
{
    Config a;
    Config b;
    // NaN is unequal even to itself, so two configurations that both hold it count as different.
    // The second half sets both gains to 2 and finds no difference, which shows that the gain
    // alone caused the first result.
    a.audio.mic_gain_db = b.audio.mic_gain_db = std::nanf("");
    EXPECT_TRUE(recording_settings_differ(a, b));
    b.audio.mic_gain_db = a.audio.mic_gain_db = 2.0f;
    EXPECT_FALSE(recording_settings_differ(a, b));
}

TEST_F(Apply, AnExplicitApplyOfAnUnchangedFileRebindsAndRestarts)
{
    start_with(default_config_text.data());
    harness.controller().apply_config(true);
    // The first start and the first entry in each binding list come from start(), the second from
    // the explicit apply.
    EXPECT_EQ(harness.starts, 2);
    EXPECT_EQ(harness.hotkey_bindings, (std::vector<std::string>{"Alt+F10", "Alt+F10"}));
    EXPECT_EQ(harness.save_last_hotkey_bindings, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(harness.screenshot_hotkey_bindings, (std::vector<std::string>{"", ""}));
}

TEST_F(Apply, ABrokenFileKeepsThePreviousSettings)
{
    start_with(with_value("notify", "volume", "40"));
    // The doubled equals sign makes the whole text unreadable. It says nothing of the volume, so
    // the 40 checked below can only be the value from the first file.
    harness.write_config("[backlog]\nseconds = = 3\n");
    harness.controller().apply_config(false);

    EXPECT_EQ(harness.controller().config().notify.volume, 40u);
    EXPECT_EQ(harness.starts, 1);
    EXPECT_EQ(harness.hotkey_bindings.size(), 1u);
    ASSERT_EQ(harness.toasts.size(), 1u);
    EXPECT_EQ(harness.toasts[0].title, "The configuration file contains an error");
    EXPECT_EQ(harness.toasts[0].body, "The previous settings remain in use.");
    const auto lines = app_log.lines();
    // Only the beginning of the line is compared, which leaves the reason after the colon free to
    // vary.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[warning] configuration not applied: ");
    }));
}

TEST_F(Apply, ABrokenFileAtStartUpRecordsWithTheDefaults)
{
    // The default path, so that only the broken file keeps the autostart entry untouched.
    TempDir home;
    // Set before default_config_path() is called, so that the path falls inside the temporary
    // folder. The environment belongs to the whole process, hence the unsetenv once the controller
    // has started.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    ControllerHarness at_default(default_config_path());
    std::filesystem::create_directories(at_default.config_path().parent_path());
    at_default.write_config("[notify\nvolume = 40\n");
    at_default.controller().start();
    unsetenv("XDG_CONFIG_HOME");

    // At start-up there are no previous settings to keep, so the defaults apply and the toast's
    // body says so, unlike after a failed apply later on.
    EXPECT_EQ(at_default.controller().config(), Config{});
    EXPECT_EQ(at_default.starts, 1);
    EXPECT_EQ(at_default.hotkey_bindings, std::vector<std::string>{"Alt+F10"});
    // Neither true nor false may be written: a file that cannot be read says nothing about what
    // the user wants.
    EXPECT_TRUE(at_default.run_entries.empty());
    ASSERT_EQ(at_default.toasts.size(), 1u);
    EXPECT_EQ(at_default.toasts[0].title, "The configuration file contains an error");
    EXPECT_EQ(at_default.toasts[0].body, "The default settings are in use.");
}

TEST_F(Apply, InvalidEntriesAreListedInTheLogAndToldOnce)
{
    // The text parses, but both values are refused. This is a different case from a broken file,
    // and has its own toast.
    start_with("[video]\nfps = 1000\nbitrate_mbit = 0\n");
    const auto lines = app_log.lines();
    const auto listed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[warning] configuration: ");
    });
    // Two refused entries give two warnings in the log but a single toast.
    EXPECT_EQ(listed, 2);
    ASSERT_EQ(harness.toasts.size(), 1u);
    EXPECT_EQ(harness.toasts[0].title, "The configuration contains invalid entries");
    EXPECT_EQ(harness.toasts[0].body, "Open vastrel.log for the list.");
}

TEST_F(Apply, TheAutostartEntryFollowsOnlyTheDefaultFile)
{
    start_with(with_value("general", "start_with_windows", "true"));
    // The fixture's harness uses a path other than the default one, so not even an explicit apply
    // may touch the autostart entry.
    harness.controller().apply_config(true);
    EXPECT_TRUE(harness.run_entries.empty());

    TempDir home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    ControllerHarness at_default(default_config_path());
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(at_default.config_path().parent_path());
    at_default.write_config(with_value("general", "start_with_windows", "true"));
    at_default.controller().start();
    at_default.controller().apply_config(false);  // written again, although unchanged
    at_default.write_config(with_value("general", "start_with_windows", "false"));
    // Set only after two successful writes, so the single warning counted below belongs to the
    // third.
    at_default.run_entry_failure = "permission denied";
    at_default.controller().apply_config(false);
    // The first true comes from start(), the second from the apply of the unchanged file, and
    // false from the last apply, whose attempt is recorded although it fails.
    EXPECT_EQ(at_default.run_entries, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(app_log.count("[warning] start with Windows: permission denied"), 1u);
}

TEST_F(Apply, MenuEditsAreWrittenThenApplied)
{
    start_with(default_config_text.data());
    const std::vector<ConfigEdit> edits{{"video", "width", "1280"}, {"video", "height", "720"}};
    harness.controller().apply_config_edits(edits);
    EXPECT_EQ(harness.controller().config().video.width, 1280u);
    EXPECT_EQ(harness.controller().config().video.height, 720u);
    // Both edits are applied together: one start at the beginning and one restart for the pair,
    // not one for each.
    EXPECT_EQ(harness.starts, 2);
    // The user's file keeps its comments: only the two lines changed.
    EXPECT_EQ(read_file(harness.config_path()),
              set_config_value(with_value("video", "width", "1280"), "video", "height", "720"));
}

TEST_F(Apply, AMenuEditThatCannotBeWrittenIsToldAndTheFileStaysInUse)
{
    start_with(with_value("backlog", "seconds", "90"));
    // A folder where the file was: it can be neither read nor written, whoever runs.
    std::filesystem::remove(harness.config_path());
    std::filesystem::create_directory(harness.config_path());
    const std::vector<ConfigEdit> edits{{"backlog", "seconds", "60"}};
    harness.controller().apply_config_edits(edits);

    // Only the first toast is examined, so the test does not depend on whether others follow it.
    ASSERT_FALSE(harness.toasts.empty());
    EXPECT_EQ(harness.toasts[0].title, "The setting could not be saved");
    EXPECT_EQ(harness.toasts[0].body, "Open vastrel.log for the cause.");
    const auto lines = app_log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[error] configuration not written: ");
    }));
    // The setting in memory must not run ahead of the file: the 60 that could not be written is
    // not used, and the 90 read at the start stays.
    EXPECT_EQ(harness.controller().config().backlog.seconds, 90u);
}

// Begins with the default text already applied, so that the ticks in a test see no change but the
// test's own.
class FileWatch : public Apply {
protected:
    void SetUp() override { start_with(default_config_text.data()); }

    // Counts the watch's own log line, since an apply that changes only the volume would not show
    // in the harness's count of starts.
    int applies() const { return static_cast<int>(app_log.count("[info] the configuration file has changed")); }
};

TEST_F(FileWatch, AChangeIsAppliedOnTheSecondTickThatSeesIt)
{
    harness.run_ticks(3);
    EXPECT_EQ(applies(), 0);
    harness.write_config(with_value("notify", "volume", "40"));
    // The first tick that sees the new state only remembers it; the next one finds it unchanged
    // and applies it. This keeps a file that is still being written from being read halfway.
    harness.run_ticks(1);
    EXPECT_EQ(applies(), 0);
    harness.run_ticks(1);
    EXPECT_EQ(applies(), 1);
    EXPECT_EQ(harness.controller().config().notify.volume, 40u);
    harness.run_ticks(5);
    EXPECT_EQ(applies(), 1);
    // The volume is not a recording setting, so the apply leaves the recording running.
    EXPECT_EQ(harness.starts, 1);
}

TEST_F(FileWatch, WritesInQuickSuccessionAreAppliedOnceTheFileStandsStill)
{
    harness.write_config(with_value("notify", "volume", "20"));
    harness.run_ticks(1);
    // The extra newline changes the size, so this write is told from the one before even if both
    // get the same timestamp. The second tick therefore sees another new state and the wait begins
    // again; the third finds it unchanged and applies 30, and 20 is never used.
    harness.write_config(with_value("notify", "volume", "30") + "\n");
    harness.run_ticks(1);
    EXPECT_EQ(applies(), 0);
    harness.run_ticks(1);
    EXPECT_EQ(applies(), 1);
    EXPECT_EQ(harness.controller().config().notify.volume, 30u);
}

TEST_F(FileWatch, AFileRenamedOverTheOldOneIsNoticedWithTheSameTimestamp)
{
    // Same size and, pinned below, the same modification time: only the inode differs.
    const auto replacement = harness.folder() / "config.toml.new";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the times are set. A later flush would change the modification time again.
    std::ofstream(replacement) << with_value("notify", "volume", "25");
    struct stat old_status {};
    ASSERT_EQ(::stat(harness.config_path().c_str(), &old_status), 0);
    const timespec times[2] = {old_status.st_atim, old_status.st_mtim};
    // Done before the rename, which keeps both the inode and the modification time of the file it
    // moves. The watch then never sees the new file with another time.
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    std::filesystem::rename(replacement, harness.config_path());
    harness.run_ticks(2);
    EXPECT_EQ(applies(), 1);
    EXPECT_EQ(harness.controller().config().notify.volume, 25u);
}

TEST_F(FileWatch, ADeletedFileIsRecreatedAndAppliedOnce)
{
    std::filesystem::remove(harness.config_path());
    // A missing file is a state like any other, and must also be seen on two ticks before it is
    // acted on.
    harness.run_ticks(2);
    EXPECT_EQ(applies(), 1);
    // The apply recreated the file with the default text it applied; the watch starts
    // from the file as written.
    EXPECT_EQ(read_file(harness.config_path()), std::string(default_config_text));
    harness.run_ticks(5);
    // If the recreated file were not recorded as the applied state, the watch would take it for a
    // new change and apply it a second time.
    EXPECT_EQ(applies(), 1);
}

// Built on Apply because the SetUp of FileWatch would write the file first; here start() has to
// create it.
TEST_F(Apply, TheFileWrittenAtTheFirstStartIsNotReadAsChanged)
{
    harness.controller().start();
    ASSERT_TRUE(std::filesystem::exists(harness.config_path()));
    harness.run_ticks(5);
    EXPECT_EQ(app_log.count("[info] the configuration file has changed"), 0u);
    EXPECT_EQ(harness.starts, 1);

    // The watch still follows the file from there.
    harness.write_config(with_value("notify", "volume", "40"));
    harness.run_ticks(2);
    EXPECT_EQ(harness.controller().config().notify.volume, 40u);
}

TEST(ConfigFileWatchStates, ComparesTheWholeState)
{
    // The two stamps differ in their first field alone, which must be enough to count as a change.
    // A default-constructed FileState stands for a file that is not there.
    const FileState a = FileStamp{1, 10, 100};
    const FileState b = FileStamp{2, 10, 100};
    const FileState missing;
    const struct {
        std::vector<FileState> seen;  // by consecutive ticks after applying `a`
        std::vector<bool> applies;
    } cases[] = {
        {{a, a, a}, {false, false, false}},
        {{b, b}, {false, true}},
        {{b, missing, missing}, {false, false, true}},
        // Back to the applied state, then again what was pending: that stood for two looks.
        {{b, a, b}, {false, false, true}},
        {{missing, missing}, {false, true}},
    };
    for (const auto& c : cases) {
        // The watch remembers the pending state between calls, so each row needs a fresh one and
        // its states in order. In b, missing, missing, the first missing replaces the pending b
        // and the second confirms it, so only the third look applies.
        ConfigFileWatch watch;
        watch.applied(a);
        std::vector<bool> applies;
        for (const auto& state : c.seen) {
            applies.push_back(watch.should_apply(state));
        }
        EXPECT_EQ(applies, c.applies);
    }
}

}  // namespace
}  // namespace vastrel::test
