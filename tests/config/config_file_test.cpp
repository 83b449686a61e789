/*
 * Runs the load, check, read, restore and edit operations on real files and compares both what
 * they return and the bytes they leave on disk. Every fixture test works in its own temporary
 * folder, created before the test and deleted after it, so tests share no state. The usual path is
 * to put chosen bytes at the config path, call one operation, then compare the result with the
 * default settings, an expected message or the file's new content. Files are written and read in
 * binary, so line ends and broken UTF-8 count in the comparisons.
 */
#include "config/config_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "notify/log.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string that
        // ends with them. Afterwards the same string holds the name of the new folder.
        std::string pattern = (fs::temp_directory_path() / "vastrel-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Only a name at this point: nothing exists there until the test or the operation under
        // test creates it.
        path_ = dir_ / "config.toml";
    }

    // The removal is recursive because tests leave nested folders, backups and a FIFO behind.
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& path, std::string_view text)
    {
        // The length is passed explicitly and the mode is binary, so CRLF and invalid bytes arrive
        // unchanged. The temporary stream closes at the end of the statement, so the content is in
        // the file before the next call reads it.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    static std::string read(const fs::path& path)
    {
        // A missing file also reads as an empty string, so a test that cares about absence must
        // ask fs::exists.
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(ConfigFileTest, LoadCreatesAMissingFileAndItsFolders)
{
    // Two folder levels are missing, so creating just the direct parent would not be enough.
    const fs::path path = dir_ / "a" / "b" / "config.toml";
    const auto loaded = load_config(path);
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_TRUE(loaded.messages.empty());
    EXPECT_EQ(read(path), default_config_text);
}

TEST_F(ConfigFileTest, LoadReportsAFileThatCannotBeCreated)
{
    // A plain file stands where a folder is needed, so creating the path must fail. Loading still
    // has to hand back usable defaults along with the message.
    write(dir_ / "plain", "x");
    const fs::path path = dir_ / "plain" / "sub" / "config.toml";
    const auto loaded = load_config(path);
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_EQ(loaded.messages, std::vector<std::string>{path.string() + ": Not a directory"});
}

TEST_F(ConfigFileTest, LoadReadsParsesAndValidates)
{
    // Three faults that parse well and are caught by validation: 5 is raised to 10, 0 is raised to
    // 1, and qsv falls back to auto. Auto is the default encoder, so the expected config does not
    // set it.
    write(path_, "[backlog]\nseconds = 5\n[video]\nfps = 0\nencoder = \"qsv\"\n");
    const auto loaded = load_config(path_);
    Config expected;
    expected.backlog.seconds = 10;
    expected.video.fps = 1;
    EXPECT_EQ(loaded.config, expected);
    EXPECT_EQ(loaded.messages,
              (std::vector<std::string>{"backlog.seconds = 5 is outside 10 to 600, 10 is used",
                                        "video.fps = 0 is outside 1 to 240, 1 is used",
                                        R"(video.encoder = "qsv" is not supported, auto is used)"}));
    EXPECT_EQ(check_config_file(path_), std::nullopt);  // ranges are not its business
}

// Every kind of unusable file gives the defaults and exactly one message, which is also
// what the check reports.
TEST_F(ConfigFileTest, AnUnusableFileGivesDefaultsAndOneMessage)
{
    struct Case {
        std::string_view name;
        std::function<void(const fs::path&)> make;
        std::string expected_message;  // empty: any reader text
    };
    const std::string path = path_.string();
    // Each case isolates one fault. The bad bytes sit inside a TOML comment, so nothing but the
    // encoding is wrong, and the 2 MiB of # is a valid comment, so nothing but the size is wrong.
    // The last case cuts the default text just before its first %Y.
    const Case cases[] = {
        {"not UTF-8", [&](const fs::path& p) { write(p, "[video]\nfps = 30 # \xFF\xFE\n"); },
         path + ": stream did not contain valid UTF-8"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, path + ": Is a directory"},
        {"too large", [&](const fs::path& p) { write(p, std::string(2 * 1024 * 1024, '#')); },
         path + ": File too large"},
        {"wrong type", [&](const fs::path& p) { write(p, "[video]\nfps = \"60\"\n"); },
         R"(invalid type: string "60", expected u32)"},
        {"syntax error", [&](const fs::path& p) { write(p, "[video\n"); }, ""},
        // 400 KB, under the size cap; read as it stands, its nesting would exhaust the stack.
        {"a key of 200,000 parts",
         [&](const fs::path& p) {
             // Starts with one part and adds 199,999 more, which makes 399,999 bytes for the key.
             std::string key = "a";
             for (int i = 1; i < 200'000; ++i) {
                 key += ".a";
             }
             write(p, key + " = 1\n");
         },
         "line 1: keys nested more than 1024 levels deep are not read"},
        {"truncated mid-write",
         [&](const fs::path& p) { write(p, default_config_text.substr(0, default_config_text.find("%Y"))); }, ""},
    };
    for (const auto& c : cases) {
        // remove_all also clears the folder left by the directory case, which would otherwise stop
        // the next case from writing a file there.
        fs::remove_all(path_);
        c.make(path_);
        const auto checked = check_config_file(path_);
        ASSERT_TRUE(checked.has_value()) << c.name;
        if (!c.expected_message.empty()) {
            EXPECT_EQ(*checked, c.expected_message) << c.name;
        }
        const auto loaded = load_config(path_);
        EXPECT_EQ(loaded.config, Config{}) << c.name;
        // Comparing with the checked text also covers the cases that have no expected message of
        // their own.
        EXPECT_EQ(loaded.messages, std::vector<std::string>{*checked}) << c.name;
    }
}

TEST_F(ConfigFileTest, AFifoAtThePathNeverBlocks)
{
    // An ordinary open of a FIFO waits for the other end, and this test has no other end. The
    // reads must therefore see an empty file, which gives defaults without a message.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(check_config_file(path_), std::nullopt);
    const auto loaded = load_config(path_);
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_TRUE(loaded.messages.empty());
    upgrade_config_file(path_);  // reads as empty, so it tries to write every entry
    const ConfigEdit edits[] = {{"audio", "mic", "false"}};
    const auto applied = apply_config_edits(path_, edits);
    ASSERT_FALSE(applied.has_value());
    // This is the system's text for ENXIO, which a non-blocking open for writing gives when no
    // process reads the FIFO.
    EXPECT_EQ(applied.error().to_string(), path_.string() + ": No such device or address");
}

TEST_F(ConfigFileTest, CheckOfAMissingFileReportsAndCreatesNothing)
{
    // Unlike loading, checking must not create the file as a side effect.
    EXPECT_EQ(check_config_file(path_), std::nullopt);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigFileTest, ReadConfigTextGivesTheDefaultTextForAMissingFile)
{
    EXPECT_EQ(read_config_text(path_), std::string(default_config_text));
    write(path_, "[video]\r\nfps = 30\r\n");
    EXPECT_EQ(read_config_text(path_), "[video]\r\nfps = 30\r\n");
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte never comes.
    write(path_, "\xC3");
    ASSERT_FALSE(read_config_text(path_).has_value());
    EXPECT_EQ(read_config_text(path_).error().to_string(), path_.string() + ": stream did not contain valid UTF-8");
}

TEST(BackupConfigPath, ReplacesTheExtension)
{
    // Just the last extension is replaced, so a.b.c becomes a.b.toml.bak. A leading dot does not
    // start an extension, so .hidden keeps its whole name.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/home/u/.config/vastrel/config.toml", "/home/u/.config/vastrel/config.toml.bak"},
        {"settings", "settings.toml.bak"},
        {"a.b.c", "a.b.toml.bak"},
        {"/x/.hidden", "/x/.hidden.toml.bak"},
    };
    for (const auto& [path, backup] : cases) {
        EXPECT_EQ(backup_config_path(path), backup);
    }
}

TEST_F(ConfigFileTest, RestoreKeepsABackupAndWritesTheDefaults)
{
    write(path_, "[video]\nfps = 30\n");
    ASSERT_TRUE(restore_default_config(path_).has_value());
    EXPECT_EQ(read(path_), default_config_text);
    EXPECT_EQ(read(dir_ / "config.toml.bak"), "[video]\nfps = 30\n");

    // The second restore backs up the defaults written by the first. There is one backup name, so
    // the earlier content is gone after this.
    ASSERT_TRUE(restore_default_config(path_).has_value());
    EXPECT_EQ(read(dir_ / "config.toml.bak"), default_config_text);
}

TEST_F(ConfigFileTest, RestoreWithoutAFileStillWritesTheDefaults)
{
    ASSERT_TRUE(restore_default_config(path_).has_value());
    EXPECT_EQ(read(path_), default_config_text);
    EXPECT_FALSE(fs::exists(dir_ / "config.toml.bak"));
}

TEST_F(ConfigFileTest, RestoreReportsAFailedWrite)
{
    // Restoring does not create missing folders, whereas loading does.
    const fs::path path = dir_ / "missing" / "config.toml";
    const auto restored = restore_default_config(path);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().to_string(), path.string() + ": No such file or directory");
}

TEST_F(ConfigFileTest, EditsAreWrittenInOrder)
{
    write(path_, "# mine\r\n[audio]\r\nmic = true\r\n");
    // Covers a changed key, a new key in an existing table, which lands right below the header,
    // and a new table, which is appended after a blank line. Values are TOML source text, hence
    // toml_quote for the string. The CRLF line ends come back as LF.
    const ConfigEdit edits[] = {{"audio", "mic", "false"}, {"audio", "mic_device", toml_quote("USB")},
                                {"notify", "volume", "40"}};
    ASSERT_TRUE(apply_config_edits(path_, edits).has_value());
    EXPECT_EQ(read(path_), "# mine\n[audio]\nmic_device = \"USB\"\nmic = false\n\n[notify]\nvolume = 40\n");
}

TEST_F(ConfigFileTest, EditsOfAMissingFileStartFromTheDefaultText)
{
    const ConfigEdit edits[] = {{"general", "start_with_windows", "true"}};
    ASSERT_TRUE(apply_config_edits(path_, edits).has_value());
    std::string expected(default_config_text);
    // 26 is the length of the searched text, 18 for the key, 3 for the equals sign with its spaces
    // and 5 for false.
    expected.replace(expected.find("start_with_windows = false"), 26, "start_with_windows = true");
    EXPECT_EQ(read(path_), expected);
}

TEST_F(ConfigFileTest, AnEditThatWouldBreakAReadableFileIsNotWritten)
{
    // TOML does not let a table header or dotted key extend an inline table, so the edited text
    // would no longer parse. The edit has to fail and leave the old bytes in place.
    const std::string text = "audio = { mic = true }\n";
    write(path_, text);
    const ConfigEdit edits[] = {{"audio", "mic", "false"}};
    const auto applied = apply_config_edits(path_, edits);
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().to_string().starts_with(path_.string() + ": the change would make the file unreadable: "))
        << applied.error().to_string();
    EXPECT_EQ(read(path_), text);
}

TEST_F(ConfigFileTest, EditsReportAnUnreadableFile)
{
    // 0xFF never occurs in UTF-8. The edit must not replace such a file with the default text.
    write(path_, "\xFF");
    const ConfigEdit edits[] = {{"audio", "mic", "false"}};
    const auto applied = apply_config_edits(path_, edits);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().to_string(), path_.string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read(path_), "\xFF");
}

}  // namespace
}  // namespace vastrel
