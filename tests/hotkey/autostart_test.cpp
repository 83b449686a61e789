/*
 * Checks the desktop entry that starts the program at login, from the quoting of its Exec line to
 * the command line mode that switches it on and off. The quoting is tested twice over the same
 * awkward folder names: by a reader in this file that undoes it, and by the desktop's own
 * validator and launcher where they are installed. The SetRunEntry tests write real entries from
 * this process, with XDG_CONFIG_HOME pointed at a temporary folder. The AutostartMode tests run a
 * copy of the program as a child and compare the configuration file with the entry after each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/xdg_autostart.h"
#include "config/config_file.h"
#include "support/lacking.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// desktop-file-validate's verdict: empty when the entry is valid.
std::string validation_problems(const fs::path& entry)
{
    const auto finished = test::run({"desktop-file-validate", entry.string()});
    // Output with status 0 is returned as well, so a mere warning fails the callers that expect an
    // empty text. Any other status gets a prefix, which keeps a failed run without output from
    // looking valid.
    return finished.status == 0 ? finished.out : "status " + std::to_string(finished.status) + ": " + finished.out;
}

// Returns the first Exec line with its key, or nothing, which then compares unequal to the
// expected text instead of failing on access.
std::optional<std::string> exec_line(const fs::path& entry)
{
    for (const auto& line : test::lines_of(test::read_file(entry))) {
        if (line.starts_with("Exec=")) {
            return line;
        }
    }
    return std::nullopt;
}

// Folder names that mean something to a shell, to the Exec quoting or to the key-file
// escapes.
const std::vector<std::string> awkward_names = {
    "with space",       "100% sure %u %%", "quote\"d 'single'", "back\\slash\\\\two", "dollar$HOME ${x}",
    "back`tick`",       "semi;colon & amp | pipe", "<angle> *star? #hash (paren) ~tilde", "tab\there",
    "new\nline",        "caf\xc3\xa9",
};

// The arguments of an Exec value, read back by the Desktop Entry rules: the key-file
// escapes undone, then "%%" read as "%", then the command line split at unquoted
// spaces with the quoting undone. Nothing when a rule is broken.
std::optional<std::vector<std::string>> exec_arguments(std::string_view value)
{
    // The two layers must be undone in this order. A single backslash in a path is doubled by the
    // quoting and each of those is doubled again by the key-file escapes, making four: this pass
    // leaves two, the next one.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, which breaks the rules.
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
        case 's': unescaped += ' '; break;
        case 'n': unescaped += '\n'; break;
        case 't': unescaped += '\t'; break;
        case 'r': unescaped += '\r'; break;
        case '\\': unescaped += '\\'; break;
        default: return std::nullopt;
        }
    }
    std::vector<std::string> arguments;
    // Empty means that no argument has begun, which differs from an argument that has begun but
    // holds no characters, as "" does.
    std::optional<std::string> current;
    bool quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        // Tested before the quotes, so a percent sign has to be doubled inside them too.
        if (c == '%') {
            if (++i == unescaped.size() || unescaped[i] != '%') {
                return std::nullopt;  // a field code, which the entry must not hold
            }
            current = current.value_or("") + '%';
        } else if (quoted && c == '\\') {
            // Inside quotes a backslash may stand only before a double quote, a backtick, a dollar
            // sign or another backslash.
            if (++i == unescaped.size() || std::string_view("\"`$\\").find(unescaped[i]) == std::string_view::npos) {
                return std::nullopt;
            }
            current = current.value_or("") + unescaped[i];
        } else if (c == '"') {
            quoted = !quoted;
            // An opening quote begins an argument even if nothing follows before the closing one.
            current = current.value_or("");
        } else if (c == ' ' && !quoted) {
            // Takes the finished argument and resets current in one step, so several spaces in a
            // row add no empty arguments.
            if (current) {
                arguments.push_back(*std::exchange(current, std::nullopt));
            }
        } else if (!quoted && std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
            return std::nullopt;  // a reserved character outside quotes
        } else {
            current = current.value_or("") + c;
        }
    }
    // A quote left open makes the whole value invalid.
    if (quoted) {
        return std::nullopt;
    }
    // The last argument has no space after it and is still waiting here.
    if (current) {
        arguments.push_back(*current);
    }
    return arguments;
}

TEST(AutostartEntry, ExecReadsBackAsTheProgramPath)
{
    // The expected list has one element, so a path split at a space fails just like a changed
    // character. This covers the names with a percent sign too, which the launcher test below
    // cannot start.
    for (const auto& name : awkward_names) {
        const fs::path program = fs::path("/opt") / name / "vastrel";
        EXPECT_EQ(exec_arguments(desktop_exec_value(program)), std::vector<std::string>{program.string()}) << name;
    }
}

// GLib (the GNOME session's launcher) looks for the program before it undoes "%%",
// so it cannot start a program whose path holds a "%"; the other names it starts.
TEST(AutostartEntry, ValidatesAndTheLauncherRunsTheProgramAtItsExactPath)
{
    if (!test::have_program("gio") || !test::have_program("desktop-file-validate")) {
        GTEST_SKIP() << test::lacking("gio and desktop-file-validate");
    }
    TempDir dir;
    for (const auto& name : awkward_names) {
        const fs::path folder = dir.path() / name;
        fs::create_directories(folder);
        const fs::path program = folder / "vastrel";
        const fs::path reported = dir.path() / "reported";
        // The script writes its path to a .tmp file and renames it, so this file appears only with
        // its text complete. Removing it first keeps the result of the previous name from being
        // taken for this one.
        fs::remove(reported);
        // The program tells the path it was started by.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << reported.string() << ".tmp' && mv '"
                               << reported.string() << ".tmp' '" << reported.string() << "'\n";
        // The launcher can start the script only if it is executable.
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = dir.path() / "vastrel.desktop";
        std::ofstream(entry, std::ios::trunc) << autostart_entry_text(program);

        EXPECT_EQ(validation_problems(entry), "") << name;
        // Such an entry has been validated above, but launching it is left out.
        if (name.find('%') != std::string::npos) {
            continue;
        }
        const auto launched = test::run({"gio", "launch", entry.string()});
        EXPECT_EQ(launched.status, 0) << name << ": " << launched.err;
        // The launcher may return before the program has run, so its result is waited for.
        EXPECT_TRUE(test::wait_for([&] { return fs::exists(reported); })) << name;
        EXPECT_EQ(test::read_file(reported), program.string()) << name;
    }
}

TEST(AutostartEntry, NamesTheProgramAndStartsAtLogin)
{
    const std::string text = autostart_entry_text("/usr/bin/vastrel");
    const auto lines = test::lines_of(text);
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    for (const std::string expected : {"Type=Application", "Name=vastrel", "Exec=\"/usr/bin/vastrel\"",
                                       "X-GNOME-Autostart-enabled=true"}) {
        // These must match whole lines, while for the two keys below only their presence counts,
        // whatever text follows.
        EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << expected;
    }
    for (const std::string key : {"Comment=", "Icon="}) {
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(key); })) << key;
    }
}

// XDG_CONFIG_HOME of this process, pointed at a temporary folder for one test.
class ConfigHome {
public:
    explicit ConfigHome(const fs::path& folder)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            // The value is copied before setenv, which may invalidate the pointer that getenv
            // returned.
            old_ = old;
        }
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left empty, so later tests
    // in this process see the environment as it was.
    ~ConfigHome()
    {
        if (old_) {
            setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(SetRunEntry, WritesTheRunningProgramAndDeletesIt)
{
    TempDir dir;
    // Declared after the temporary folder and so destroyed before it: the variable is restored
    // while the folder still exists.
    ConfigHome home(dir.path() / "config");
    const fs::path entry = dir.path() / "config" / "autostart" / "vastrel.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);

    ASSERT_TRUE(set_run_entry(true).has_value());  // the folder is created
    // The entry is written by this process, so the program it names is the test binary itself,
    // which the link in /proc gives.
    EXPECT_EQ(exec_line(entry), "Exec=" + desktop_exec_value(fs::read_symlink("/proc/self/exe")));
    ASSERT_TRUE(set_run_entry(true).has_value());  // and replaced
    // The mode must be exactly 0644: the owner may write, everybody may read, and nobody may
    // execute.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Counts everything in the folder, so any file besides the entry itself would show up here.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file stays behind";

    ASSERT_TRUE(set_run_entry(false).has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(set_run_entry(false).has_value()) << "deleting a missing entry succeeds";
}

// A file named autostart stands where the folder belongs, so writing and deleting both fail. This
// differs from a missing entry, which deletes successfully: here the path itself cannot be
// followed, and the error must name it along with the system's reason.
TEST(SetRunEntry, FailuresCarryTheFileSystemReason)
{
    TempDir dir;
    ConfigHome home(dir.path());
    std::ofstream(dir.path() / "autostart") << "a file where the folder belongs";
    for (const bool enabled : {true, false}) {
        const auto result = set_run_entry(enabled);
        ASSERT_FALSE(result.has_value()) << enabled;
        EXPECT_NE(result.error().to_string().find(fs::path(dir.path() / "autostart").string()), std::string::npos)
            << result.error().to_string();
        EXPECT_NE(result.error().to_string().find("Not a directory"), std::string::npos) << result.error().to_string();
    }
}

// Runs the program as a child with its own configuration home. The entry names the program that is
// running, so a copy in a chosen folder decides which path has to appear in Exec, here one with
// spaces and a percent sign.
class AutostartMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A copy of the program in a folder whose name needs quoting in Exec.
        program_ = dir_.path() / "my apps 100%" / "vastrel";
        fs::create_directories(program_.parent_path());
        fs::copy_file(VASTREL_BINARY, program_);
    }

    // Puts the copied program in front of the arguments and passes the configuration home to the
    // child alone, leaving this process's environment unchanged.
    test::Finished run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), program_.string());
        return test::run(arguments, {{"XDG_CONFIG_HOME", config_home().string()}});
    }

    fs::path config_home() const { return dir_.path() / "config"; }
    fs::path entry() const { return config_home() / "autostart" / "vastrel.desktop"; }

    TempDir dir_;
    fs::path program_;
};

TEST_F(AutostartMode, SetsTheFileThenTheEntry)
{
    const fs::path default_config = config_home() / "vastrel" / "config.toml";
    const fs::path other_config = dir_.path() / "other folder" / "my.toml";
    // The steps share one folder and build on each other. A missing word means on, but "ON" is not
    // "on" and switches off: the third step leaves an entry that the fourth has to delete, and the
    // fifth then succeeds with none there. The entry has one place, whichever configuration file
    // is named.
    const struct {
        std::vector<std::string> arguments;
        fs::path config;
        bool enabled;
    } steps[] = {
        {{"--autostart"}, default_config, true},
        {{"--autostart", "off"}, default_config, false},
        {{"--autostart", "on", other_config.string()}, other_config, true},
        {{"--autostart", "ON", other_config.string()}, other_config, false},
        {{"--autostart", "off", other_config.string()}, other_config, false},
    };
    for (const auto& step : steps) {
        const std::string name = fmt::format("{}", fmt::join(step.arguments, " "));
        const auto finished = run(step.arguments);
        ASSERT_EQ(finished.status, 0) << name << "\n" << finished.err;
        // Reading the file back without messages shows that the program wrote a configuration its
        // own loader accepts in full.
        const auto loaded = load_config(step.config);
        EXPECT_TRUE(loaded.messages.empty()) << name;
        EXPECT_EQ(loaded.config.general.start_with_windows, step.enabled) << name;
        // The file and the entry have to agree after each step, in both directions.
        EXPECT_EQ(fs::exists(entry()), step.enabled) << name;
        if (step.enabled && test::have_program("desktop-file-validate")) {
            EXPECT_EQ(validation_problems(entry()), "") << name;
        }
        if (step.enabled) {
            EXPECT_EQ(exec_line(entry()), "Exec=" + desktop_exec_value(program_)) << name;
        }
    }
}

// The configuration file is written first and its failure ends the run, so no entry can appear
// that the settings do not know of.
TEST_F(AutostartMode, FileThatCannotBeWrittenLeavesTheEntryAlone)
{
    // The configuration path leads through a plain file, so its folder cannot be created.
    std::ofstream(dir_.path() / "blocker") << "a file where a folder belongs";
    const auto finished = run({"--autostart", "on", (dir_.path() / "blocker" / "config.toml").string()});
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("Error: "), std::string::npos) << finished.err;
    EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace vastrel
