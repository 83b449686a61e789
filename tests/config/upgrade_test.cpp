/*
 * Checks that entries missing from a configuration are filled in from the default text without
 * disturbing what the user wrote. The first two tests work on strings alone and cover three
 * outcomes: a new text, nothing to do, or an error. The fixture then runs the same upgrade on a
 * real file in a temporary directory and captures the log, so that file content and messages are
 * checked together. Expected texts are cut from the default text by line number or by line
 * content.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "config/config_file.h"
#include "notify/log.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;

// Lines `first` to `last` (1-based, inclusive) of the default text, each with its LF.
std::string default_lines(std::size_t first, std::size_t last)
{
    const auto lines = split_lines(default_config_text);
    std::string text;
    for (std::size_t i = first; i <= last; ++i) {
        text += lines[i - 1] + "\n";
    }
    return text;
}

// The default text without the lines whose text is in `missing`.
std::string default_without(std::initializer_list<std::string_view> missing)
{
    std::string text;
    for (const auto& line : split_lines(default_config_text)) {
        // Compares whole lines and drops each one that matches. A text that matches no line
        // removes nothing and reports nothing, so the strings given here must follow the default
        // text exactly.
        if (std::ranges::find(missing, line) == missing.end()) {
            text += line + "\n";
        }
    }
    return text;
}

struct UpgradeCase {
    std::string_view name;
    std::string text;
    std::optional<std::string> upgraded;  // nothing: left as it is
};

TEST(UpgradeConfigText, InsertsMissingEntriesWithTheirComments)
{
    const UpgradeCase cases[] = {
        {"complete file", std::string(default_config_text), std::nullopt},
        {"missing key with its comment after the previous key",
         default_without({"# Volume of the sound in percent, 0 to 100.", "volume = 15"}),
         std::string(default_config_text)},
        {"missing section at the end", default_lines(1, 83), default_lines(1, 90)},
        {"keys without a comment of their own arrive alone",
         default_without({"height = 0", "fps = 60", "mic_gain_db = 0.0", "toast = true"}),
         std::string(default_config_text)},
        {"a missing first key goes under the header",
         default_without({"# 0: primary monitor. 1 and up: as listed in vastrel.log.", "monitor = 0"}),
         std::string(default_config_text)},
        {"the user's order and comments stay",
         "[video]\n# my size\nheight = 720\nwidth = 1280\n\n[audio]\nmic = false # quiet\n",
         "[video]\n" + default_lines(37, 44) +
             "# my size\nheight = 720\nwidth = 1280\nfps = 60\n" + default_lines(49, 57) +
             "\n[audio]\n" + default_lines(60, 68) + "mic = false # quiet\n" + default_lines(71, 83) +
             "\n[general]\n" + default_lines(5, 6) + "\n[hotkeys]\n" + default_lines(9, 17) + "\n[output]\n" +
             default_lines(20, 23) + "\n[backlog]\n" + default_lines(26, 34) + "\n[notify]\n" + default_lines(86, 90)},
        {"an empty file gets every section", "", default_lines(3, 90)},
        {"CRLF comes back as LF", "[notify]\r\nsound = false\r\ntoast = true\r\n",
         "[notify]\nsound = false\ntoast = true\n" + default_lines(89, 90) + "\n" +
             default_lines(4, 83)},
        {"keys written as dotted keys or inline tables count as present",
         default_without({"[backlog]", "seconds = 120",
                          "# Start the backlog afresh after each clip, so that the next clip does not repeat it.",
                          "# It then begins at the first keyframe after the last clip, up to 2 s later.",
                          "clear_after_save = false",
                          "# Where the backlog is kept: \"memory\", or \"disk\" (files in ~/.cache/vastrel, memory use",
                          "# stays small however long the backlog). A backlog on disk that a crash left behind is",
                          "# saved as a clip at the next start. If the disk fills up, recording goes on in memory.",
                          "storage = \"memory\""}) +
             "backlog.seconds = 30\nbacklog.clear_after_save = true\nbacklog.storage = \"disk\"\n",
         std::nullopt},
        {"a broken file is left alone", "[video]\nfps = 30\nunknown = 1\n", std::nullopt},
        {"a file that is not TOML is left alone", "[video\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto upgraded = upgrade_config_text(c.text);
        // The message is streamed only on failure, so error() is read only when there is an error.
        // The assertion also has to come before the dereference below, and it ends the whole test,
        // skipping the remaining cases.
        ASSERT_TRUE(upgraded.has_value()) << c.name << ": " << upgraded.error().to_string();
        EXPECT_EQ(*upgraded, c.upgraded) << c.name;
    }
}

TEST(UpgradeConfigText, RefusesInsertionsThatWouldBreakTheFile)
{
    // The sections are written in forms the line search does not see as headers, so the
    // missing entries would land in a second definition of the section.
    const std::string_view cases[] = {
        "video = { fps = 30 }\n",
        "[\"video\"]\nfps = 30\n",
    };
    for (const auto text : cases) {
        const auto upgraded = upgrade_config_text(text);
        ASSERT_FALSE(upgraded.has_value()) << text;
        // Only the fixed beginning is compared; what follows is left open.
        EXPECT_TRUE(upgraded.error().to_string().starts_with("the added entries would make the file unreadable: "))
            << upgraded.error().to_string();
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// and an empty log.
class UpgradeConfigFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the directory
        // name is read from that buffer afterwards. If it fails, the assertion leaves SetUp and
        // the test body does not run.
        std::string pattern = (fs::temp_directory_path() / "vastrel-upgrade-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "config.toml";
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        // Level and message only: without a time stamp the captured lines can be compared as exact
        // strings.
        sink_->set_pattern("%l %v");
        log::logger(log::config).sinks().push_back(sink_);
    }

    void TearDown() override
    {
        // The logger outlives the fixture. Left in place, the sink would write to log_ after its
        // destruction.
        std::erase(log::logger(log::config).sinks(), sink_);
        fs::remove_all(dir_);
    }

    void write(std::string_view text)
    {
        // Binary mode keeps carriage returns and invalid bytes as given. The temporary stream
        // closes at the end of the statement, so the content is on file before the upgrade reads
        // it.
        std::ofstream(path_, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    std::string read() const { return read_file(path_); }

    static std::string read_file(const fs::path& path)
    {
        // A file that cannot be opened reads as an empty string, not as a failure.
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path path_;
    // The sink holds a reference to this stream, so it is declared before sink_ and destroyed
    // after it.
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(UpgradeConfigFileTest, WritesTheUpgradeAndSaysSo)
{
    write(default_without({"# Volume of the sound in percent, 0 to 100.", "volume = 15"}));
    upgrade_config_file(path_);
    // The two removed lines were the last ones, so putting them back must give the default text
    // byte for byte.
    EXPECT_EQ(read(), default_config_text);
    EXPECT_EQ(log_.str(), "info configuration: new entries added to " + path_.string() + "\n");
}

// `text` with `added` inserted after its line `line`.
std::string with_lines_after(const std::string& text, const std::string& line, const std::string& added)
{
    // Finds the first place where the text ends a line, even as the tail of a longer one: "seconds
    // = 60" would also match in "save_last_seconds = 60". The callers' anchors must therefore be
    // distinct enough. EXPECT is used because ASSERT cannot be used in a function that returns a
    // value.
    const auto at = text.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    return text.substr(0, at + line.size() + 1) + added + text.substr(at + line.size() + 1);
}

// A file written by version 0.1.0, which had only the one hotkey, no window choice, no
// program lists and no clearing of the backlog, with the user's own values and
// comments: the new entries arrive with their comments after `save`, the backlog's
// `seconds`, `monitor`, `system` and `tracks`.
TEST_F(UpgradeConfigFileTest, AddsTheSecondHotkeyToAFileOfThePreviousVersion)
{
    const std::string previous = read_file(fs::path(VASTREL_SOURCE_DIR) / "tests/config/files/config-0.1.0.toml");
    // A wrong path would read as empty text, so this stops the test with a clear cause. The
    // upgrade then works on a copy, leaving the stored sample unchanged.
    ASSERT_FALSE(previous.empty());
    write(previous);
    upgrade_config_file(path_);

    // Each step works on the result of the one before. The anchor includes the user's trailing
    // comment, so the whole line has to survive.
    std::string expected = with_lines_after(previous, "save = \"Ctrl+F9\" # since March",
                                            "# Saves only the last save_last_seconds of the backlog. Empty: no such "
                                            "hotkey.\n"
                                            "save_last = \"\"\n"
                                            "# Length of that clip in seconds, 1 to 600 (to 3600 on disk); at most the backlog.\n"
                                            "save_last_seconds = 30\n"
                                            "# Saves the picture being recorded as a PNG file beside the clips. "
                                            "Empty: no such hotkey.\n"
                                            "screenshot = \"\"\n");
    // By now the text also holds the inserted "save_last_seconds = 30"; its value differs, so the
    // search still finds the backlog's own line.
    expected = with_lines_after(expected, "seconds = 60",
                                "# Start the backlog afresh after each clip, so that the next clip does not "
                                "repeat it.\n"
                                "# It then begins at the first keyframe after the last clip, up to 2 s later.\n"
                                "clear_after_save = false\n"
                                "# Where the backlog is kept: \"memory\", or \"disk\" (files in ~/.cache/vastrel, memory use\n"
                                "# stays small however long the backlog). A backlog on disk that a crash left behind is\n"
                                "# saved as a clip at the next start. If the disk fills up, recording goes on in memory.\n"
                                "storage = \"memory\"\n");
    expected = with_lines_after(expected, "monitor = 0",
                                "# Part of the title or program name of a window to record instead of the "
                                "monitor, in\n"
                                "# any case (Wayland: any text; the desktop's chooser offers windows). Empty: "
                                "the monitor.\n"
                                "window = \"\"\n"
                                "# Record the monitor that holds the focused window, switching as the focus "
                                "moves (X11;\n"
                                "# on Wayland the desktop's chooser picks the screen).\n"
                                "follow_focus = false\n");
    expected = with_lines_after(
        expected, "system = true",
        "# Programs left out of system audio, for example [\"discord\", \"spotify\"]. A name matches a\n"
        "# program whose name in the desktop's sound settings, or whose program file, contains it,\n"
        "# in any case; the tray menu's System audio lists the names of the programs playing now.\n"
        "# Needs a PipeWire desktop. A change of these lists applies while recording goes on.\n"
        "system_leave_out = []\n"
        "# Not empty: system audio is only these programs, for example [\"game\"].\n"
        "system_only = []\n");
    expected = with_lines_after(expected, "tracks = \"mixed\"",
                                "# With tracks = \"separate\": programs recorded on a track of their own after "
                                "the others,\n"
                                "# for example [\"discord\"], and left out of system audio.\n"
                                "own_track = []\n");
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(log_.str(), "info configuration: new entries added to " + path_.string() + "\n");

    // Loading the result shows that it is accepted without messages, that the user's values still
    // count and that the new entries carry their defaults.
    const auto loaded = load_config(path_);
    EXPECT_EQ(loaded.messages, std::vector<std::string>{});
    EXPECT_EQ(loaded.config.hotkeys.save, "Ctrl+F9");
    EXPECT_EQ(loaded.config.hotkeys.save_last, "");
    EXPECT_EQ(loaded.config.hotkeys.save_last_seconds, 30u);
    EXPECT_EQ(loaded.config.backlog.seconds, 60u);
    EXPECT_FALSE(loaded.config.backlog.clear_after_save);
}

TEST_F(UpgradeConfigFileTest, LeavesACompleteOrBrokenFileUntouchedAndSilent)
{
    // One complete text, one with a string where fps takes a number, and one that is not valid
    // UTF-8.
    for (const std::string_view text : {default_config_text, std::string_view("[video]\nfps = \"60\"\n"),
                                        std::string_view("\xFF\xFE")}) {
        write(text);
        // The content check alone would miss a rewrite with identical bytes; the modification time
        // reveals it.
        const auto before = fs::last_write_time(path_);
        upgrade_config_file(path_);
        EXPECT_EQ(read(), text);
        EXPECT_EQ(fs::last_write_time(path_), before);
    }
    // A missing file must not be created. The log is checked once at the end because it gathers
    // the output of all four calls.
    fs::remove(path_);
    upgrade_config_file(path_);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(log_.str(), "");
}

TEST_F(UpgradeConfigFileTest, WarnsWhenTheInsertionsWouldBreakTheFile)
{
    const std::string text = "video = { fps = 30 }\n";
    write(text);
    upgrade_config_file(path_);
    EXPECT_EQ(read(), text);
    EXPECT_TRUE(log_.str().starts_with("warning configuration: new entries not added: " + path_.string() +
                                       ": the added entries would make the file unreadable: "))
        << log_.str();
}

}  // namespace
}  // namespace vastrel
