// --help, -h and --version: what they print, their status, and that they touch no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/lacking.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {
namespace {

namespace fs = std::filesystem;

TEST(ProgramInfo, HelpShowsTheModesAndTheFilesInUseAndCreatesNothing)
{
    for (const std::string option : {"--help", "-h"}) {
        TempDir config_home;
        // Later arguments do not turn the request into anything else.
        const auto shown = run({VASTREL_BINARY, option, "--clip", "x"},
                               {{"XDG_CONFIG_HOME", config_home.path().string()}});
        EXPECT_EQ(shown.status, 0) << option;
        EXPECT_EQ(shown.err, "") << option;
        EXPECT_TRUE(shown.out.starts_with("Usage: vastrel [CONFIG]\n")) << shown.out;
        for (const char* mode : {"--clip", "--sound", "--selftest", "--record", "--record-hdr", "--autostart"}) {
            EXPECT_NE(shown.out.find(std::string("\n  ") + mode + " "), std::string::npos) << mode;
        }
        const auto data = config_home.path() / "vastrel";
        EXPECT_NE(shown.out.find("\nConfiguration: " + (data / "config.toml").string() + "\n"), std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find("\nLog:           " + (data / "vastrel.log").string() + "\n"), std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find("\nBacklog:       in memory, 120 s, up to 300 MB of video\n"), std::string::npos)
            << shown.out;
        EXPECT_FALSE(fs::exists(data)) << option;
    }
}

TEST(ProgramInfo, HelpShowsWhereTheConfiguredBacklogLives)
{
    TempDir home;
    const fs::path config = home.path() / "vastrel" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[backlog]\nseconds = 1800\nstorage = \"disk\"\n";
    const fs::path cache = home.path() / "cache";
    const auto shown = run({VASTREL_BINARY, "--help"},
                           {{"XDG_CONFIG_HOME", home.path().string()}, {"XDG_CACHE_HOME", cache.string()}});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\nBacklog:       on disk in " + (cache / "vastrel").string() +
                             ", 1800 s, up to 4500 MB of video\n"),
              std::string::npos)
        << shown.out;
    EXPECT_FALSE(fs::exists(cache));
}

TEST(ProgramInfo, VersionNamesTheProjectVersionAndTheCheckoutItWasBuiltFrom)
{
    TempDir config_home;
    const auto shown = run({VASTREL_BINARY, "--version"}, {{"XDG_CONFIG_HOME", config_home.path().string()}});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_FALSE(fs::exists(config_home.path() / "vastrel"));

    // Escapes the dots, so that 1.2.3 becomes 1\.2\.3 and a dot matches only a dot.
    const std::string version = std::regex_replace(VASTREL_PROJECT_VERSION, std::regex(R"(\.)"), R"(\.)");
    // With a checkout and git at hand the part in brackets is required; otherwise it may be there
    // or not.
    const bool from_checkout = fs::exists(fs::path(VASTREL_SOURCE_DIR) / ".git") && have_program("git");
    const std::regex expected(from_checkout ? "vastrel " + version + R"( \([^()\n]+\)\n)"
                                            : "vastrel " + version + R"(( \([^()\n]+\))?\n)");
    EXPECT_TRUE(std::regex_match(shown.out, expected)) << shown.out;
}

TEST(ProgramInfo, HelpWrittenNowhereIsAFailure)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << test::lacking("/dev/full");
    }
    // A usage that cannot be written must not end with status 0.
    const auto shown = run({"sh", "-c", "exec \"$0\" --help >/dev/full", VASTREL_BINARY});
    EXPECT_EQ(shown.status, 1);
}

}  // namespace
}  // namespace vastrel::test
