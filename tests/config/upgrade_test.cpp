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
        {"missing section at the end", default_lines(1, 61), default_lines(1, 68)},
        {"keys without a comment of their own arrive alone",
         default_without({"height = 0", "fps = 60", "mic_gain_db = 0.0", "toast = true"}),
         std::string(default_config_text)},
        {"a missing first key goes under the header",
         default_without({"# 0: primary monitor. 1 and up: as listed in vastrel.log.", "monitor = 0"}),
         std::string(default_config_text)},
        {"the user's order and comments stay",
         "[video]\n# my size\nheight = 720\nwidth = 1280\n\n[audio]\nmic = false # quiet\n",
         "[video]\n" + default_lines(31, 32) +
             "# my size\nheight = 720\nwidth = 1280\nfps = 60\n" + default_lines(37, 45) +
             "\n[audio]\n" + default_lines(48, 49) + "mic = false # quiet\n" + default_lines(52, 61) +
             "\n[general]\n" + default_lines(5, 6) + "\n[hotkeys]\n" + default_lines(9, 15) + "\n[output]\n" +
             default_lines(18, 21) + "\n[backlog]\n" + default_lines(24, 28) + "\n[notify]\n" + default_lines(64, 68)},
        {"an empty file gets every section", "", default_lines(3, 68)},
        {"CRLF comes back as LF", "[notify]\r\nsound = false\r\ntoast = true\r\n",
         "[notify]\nsound = false\ntoast = true\n" + default_lines(67, 68) + "\n" +
             default_lines(4, 61)},
        {"keys written as dotted keys or inline tables count as present",
         default_without({"[backlog]", "seconds = 120",
                          "# Start the backlog afresh after each clip, so that the next clip does not repeat it.",
                          "# It then begins at the first keyframe after the last clip, up to 2 s later.",
                          "clear_after_save = false"}) +
             "backlog.seconds = 30\nbacklog.clear_after_save = true\n",
         std::nullopt},
        {"a broken file is left alone", "[video]\nfps = 30\nunknown = 1\n", std::nullopt},
        {"a file that is not TOML is left alone", "[video\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto upgraded = upgrade_config_text(c.text);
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
        EXPECT_TRUE(upgraded.error().to_string().starts_with("the added entries would make the file unreadable: "))
            << upgraded.error().to_string();
    }
}

class UpgradeConfigFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vastrel-upgrade-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "config.toml";
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        sink_->set_pattern("%l %v");
        log::logger(log::config).sinks().push_back(sink_);
    }

    void TearDown() override
    {
        std::erase(log::logger(log::config).sinks(), sink_);
        fs::remove_all(dir_);
    }

    void write(std::string_view text)
    {
        std::ofstream(path_, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    std::string read() const { return read_file(path_); }

    static std::string read_file(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path path_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(UpgradeConfigFileTest, WritesTheUpgradeAndSaysSo)
{
    write(default_without({"# Volume of the sound in percent, 0 to 100.", "volume = 15"}));
    upgrade_config_file(path_);
    EXPECT_EQ(read(), default_config_text);
    EXPECT_EQ(log_.str(), "info configuration: new entries added to " + path_.string() + "\n");
}

// A file written by version 0.1.0, which had only the one hotkey, with the user's own
// values and comments: the two new entries arrive with their comments after `save`, and
// clearing the backlog after a save after the backlog's `seconds`.
TEST_F(UpgradeConfigFileTest, AddsTheSecondHotkeyToAFileOfThePreviousVersion)
{
    const std::string previous = read_file(fs::path(VASTREL_SOURCE_DIR) / "tests/config/files/config-0.1.0.toml");
    ASSERT_FALSE(previous.empty());
    write(previous);
    upgrade_config_file(path_);

    const std::string save_line = "save = \"Ctrl+F9\" # since March\n";
    const auto at = previous.find(save_line);
    ASSERT_NE(at, std::string::npos);
    const std::string seconds_line = "seconds = 60\n";
    const auto seconds_at = previous.find(seconds_line);
    ASSERT_NE(seconds_at, std::string::npos);
    ASSERT_GT(seconds_at, at);
    const std::string expected =
        previous.substr(0, at + save_line.size()) +
        "# Saves only the last save_last_seconds of the backlog. Empty: no such hotkey.\n"
        "save_last = \"\"\n"
        "# Length of that clip in seconds, 1 to 600; at most the backlog.\n"
        "save_last_seconds = 30\n" +
        previous.substr(at + save_line.size(), seconds_at + seconds_line.size() - at - save_line.size()) +
        "# Start the backlog afresh after each clip, so that the next clip does not repeat it.\n"
        "# It then begins at the first keyframe after the last clip, up to 2 s later.\n"
        "clear_after_save = false\n" +
        previous.substr(seconds_at + seconds_line.size());
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(log_.str(), "info configuration: new entries added to " + path_.string() + "\n");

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
    for (const std::string_view text : {default_config_text, std::string_view("[video]\nfps = \"60\"\n"),
                                        std::string_view("\xFF\xFE")}) {
        write(text);
        const auto before = fs::last_write_time(path_);
        upgrade_config_file(path_);
        EXPECT_EQ(read(), text);
        EXPECT_EQ(fs::last_write_time(path_), before);
    }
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
