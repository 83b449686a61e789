#include "clip/clip_file.h"
#include "clip/clip_path.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/media_support.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

TEST(SanitizeFileName, ReplacesReservedAndControlCharactersOnly)
{
    // A decoded control character becomes one underscore however many bytes it has, while
    // malformed UTF-8 costs one underscore per byte: C2 80 gives one, the cut sequence E2 82 gives
    // two.
    const struct {
        std::string_view name;
        std::string_view expected;
    } cases[] = {
        {"<>:\"/\\|?*", "_________"},
        {"a:b?c", "a_b_c"},
        {"tab\there\nnew\x1f\x7f", "tab_here_new__"},
        {"c1 \xC2\x80 \xC2\x9F end", "c1 _ _ end"},          // U+0080, U+009F
        {"nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"},             // U+00A0 is no control
        {"Ünïcödé clip. .x", "Ünïcödé clip. .x"},
        {"  spaces and dots..  ", "  spaces and dots..  "},
        {"emoji \xF0\x9F\x8E\xAC", "emoji \xF0\x9F\x8E\xAC"},
        {"bad \xFF\xFE bytes", "bad __ bytes"},
        {"cut \xE2\x82", "cut __"},                          // truncated sequence
        {"overlong \xC0\xAF", "overlong __"},
        {"surrogate \xED\xA0\x80", "surrogate ___"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name;
    }
}

struct ClipPathCase {
    const char* name;
    std::string_view pattern;
    LocalTime time;
    std::vector<std::string> existing;  // files present in the folder
    std::string expected;
};

TEST(ClipPath, NamesTheClipFromThePatternAndAvoidsExistingNames)
{
    const LocalTime january{2026, 1, 2, 3, 4, 5, 3600, "CET"};
    const LocalTime afternoon{2026, 6, 7, 14, 5, 0, 7200, "CEST"};
    // A pattern that is empty or cannot be parsed gives the default pattern's name instead of an
    // error. The newline case shows that replacing happens after expansion: the pattern itself
    // holds no newline until %n is expanded.
    const ClipPathCase cases[] = {
        {"default pattern", "vastrel_%Y-%m-%d_%H-%M-%S", january, {}, "vastrel_2026-01-02_03-04-05.mp4"},
        {"empty pattern", "", january, {}, "vastrel_2026-01-02_03-04-05.mp4"},
        {"unknown conversion", "%Q-clip", january, {}, "vastrel_2026-01-02_03-04-05.mp4"},
        {"trailing percent", "clip%", january, {}, "vastrel_2026-01-02_03-04-05.mp4"},
        {"reserved characters", "a:b?c", january, {}, "a_b_c.mp4"},
        {"colon from the time", "%H:%M", afternoon, {}, "14_05.mp4"},
        {"newline conversion", "clip%nend", january, {}, "clip_end.mp4"},
        {"slash cannot leave the folder", "../%Y/x", january, {}, ".._2026_x.mp4"},
        {"two taken", "x", january, {"x.mp4", "x (2).mp4"}, "x (3).mp4"},
        {"only the second taken", "x", january, {"x (2).mp4"}, "x.mp4"},
        {"other extension does not count", "x", january, {"x.mkv", "x"}, "x.mp4"},
    };
    for (const ClipPathCase& c : cases) {
        // New for each case, since a leftover x (2).mp4 would count as taken in a later one.
        const test::TempDir folder;
        for (const std::string& file : c.existing) {
            std::ofstream(folder.path() / file) << "taken";
        }
        EXPECT_EQ(clip_path(folder.path(), c.pattern, c.time), folder.path() / c.expected) << c.name;
    }
}

TEST(ClipPath, AnythingUnderTheNameCountsAsTaken)
{
    const test::TempDir folder;
    const LocalTime time{};
    std::filesystem::create_directory(folder.path() / "x.mp4");
    // std::filesystem::exists follows links and would call this name free, so the search has to
    // look at the link itself.
    std::filesystem::create_symlink(folder.path() / "nowhere", folder.path() / "x (2).mp4");
    // A dangling link is taken too: writing through it would create its target.
    EXPECT_EQ(clip_path(folder.path(), "x", time), folder.path() / "x (3).mp4");
}

TEST(ClipPath, AMissingFolderGivesThePlainName)
{
    const test::TempDir folder;
    EXPECT_EQ(clip_path(folder.path() / "not" / "yet", "x", LocalTime{}), folder.path() / "not" / "yet" / "x.mp4");
}

TEST(NextClipName, CountsOnFromTheNamesOwnCounter)
{
    // A counter is continued only if it is of the kind the series writes: 2 or more, no leading
    // zero, at the end, with a name before it. So x (41) goes to 42, but (5) alone gives (5) (2).
    const struct {
        const char* path;
        const char* next;
    } cases[] = {
        {"/v/x.mp4", "/v/x (2).mp4"},
        {"/v/x (2).mp4", "/v/x (3).mp4"},
        {"/v/x (41).mp4", "/v/x (42).mp4"},
        // Not the series' own counter: the name stays whole.
        {"/v/x (1).mp4", "/v/x (1) (2).mp4"},
        {"/v/x (02).mp4", "/v/x (02) (2).mp4"},
        {"/v/x (a).mp4", "/v/x (a) (2).mp4"},
        {"/v/x ().mp4", "/v/x () (2).mp4"},
        {"/v/(5).mp4", "/v/(5) (2).mp4"},
        {"/v/a (2) b.mp4", "/v/a (2) b (2).mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_clip_name(c.path), std::filesystem::path(c.next)) << c.path;
    }
}

}  // namespace
}  // namespace vastrel
