/*
 * Checks the text-level helpers of the configuration against fixed tables of input and expected
 * output, without touching the disk. The default text is compared with a second copy held here as
 * separate lines, so a change of wording has to be made in both places. The line helpers are
 * tested first: splitting, joining, trimming and quoting. The last test then edits whole texts
 * with set_config_value and, for one value, feeds it the result of toml_quote.
 */
#include "config/config_text.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

// The new-file text, written out independently of the program's constant.
const std::vector<std::string> expected_default_lines{
    "# vastrel configuration. Applied when this file is saved.",
    "# A change in [backlog], [video] or [audio] restarts recording and clears the backlog.",
    "",
    "[general]",
    "# Start vastrel when the user signs in.",
    "start_with_windows = false",
    "",
    "[hotkeys]",
    "# Saves the backlog to a file. Modifiers: Ctrl, Alt, Shift, Win.",
    "# Keys: A to Z, 0 to 9, F1 to F24, Home, End, Insert, Delete, PageUp, PageDown, Pause, ScrollLock, "
    "PrintScreen.",
    "save = \"Alt+F10\"",
    "# Saves only the last save_last_seconds of the backlog. Empty: no such hotkey.",
    "save_last = \"\"",
    "# Length of that clip in seconds, 1 to 600 (to 3600 on disk); at most the backlog.",
    "save_last_seconds = 30",
    "# Saves the picture being recorded as a PNG file beside the clips. Empty: no such hotkey.",
    "screenshot = \"\"",
    "",
    "[output]",
    "# Folder for clips. Empty: the Videos folder of the user, subfolder vastrel.",
    "dir = \"\"",
    "# File name without extension. Date and time fields as in strftime.",
    "filename = \"vastrel_%Y-%m-%d_%H-%M-%S\"",
    "",
    "[backlog]",
    "# Length of a clip in seconds, 10 to 600 (to 3600 on disk). Memory use is about bitrate_mbit * seconds / 8 "
    "MB.",
    "seconds = 120",
    "# Start the backlog afresh after each clip, so that the next clip does not repeat it.",
    "# It then begins at the first keyframe after the last clip, up to 2 s later.",
    "clear_after_save = false",
    "# Where the backlog is kept: \"memory\", or \"disk\" (files in ~/.cache/vastrel, memory use",
    "# stays small however long the backlog). A backlog on disk that a crash left behind is",
    "# saved as a clip at the next start. If the disk fills up, recording goes on in memory.",
    "storage = \"memory\"",
    "",
    "[video]",
    "# 0: primary monitor. 1 and up: as listed in vastrel.log.",
    "monitor = 0",
    "# Part of the title or program name of a window to record instead of the monitor, in",
    "# any case (Wayland: any text; the desktop's chooser offers windows). Empty: the monitor.",
    "window = \"\"",
    "# Record the monitor that holds the focused window, switching as the focus moves (X11;",
    "# on Wayland the desktop's chooser picks the screen).",
    "follow_focus = false",
    "# Size of the clip. 0: size of the monitor.",
    "width = 0",
    "height = 0",
    "fps = 60",
    "# auto, h264, hevc or av1. auto: av1 where the GPU encodes it, otherwise h264, or hevc",
    "# where size and frame rate exceed h264.",
    "codec = \"auto\"",
    "# auto, amf (AMD) or nvenc (NVIDIA).",
    "encoder = \"auto\"",
    "# Upper limit in Mbit/s.",
    "bitrate_mbit = 20",
    "# Record the mouse pointer.",
    "cursor = true",
    "",
    "[audio]",
    "# Record what other programs play.",
    "system = true",
    "# Programs left out of system audio, for example [\"discord\", \"spotify\"]. A name matches a",
    "# program whose name in the desktop's sound settings, or whose program file, contains it,",
    "# in any case; the tray menu's System audio lists the names of the programs playing now.",
    "# Needs a PipeWire desktop. A change of these lists applies while recording goes on.",
    "system_leave_out = []",
    "# Not empty: system audio is only these programs, for example [\"game\"].",
    "system_only = []",
    "# Record the microphone.",
    "mic = true",
    "# Part of the microphone name. Empty: default input device.",
    "mic_device = \"\"",
    "# mixed: one audio track. separate: system audio in track 1, microphone in track 2.",
    "tracks = \"mixed\"",
    "# With tracks = \"separate\": programs recorded on a track of their own after the others,",
    "# for example [\"discord\"], and left out of system audio.",
    "own_track = []",
    "mic_gain_db = 0.0",
    "# off, low, medium, high or max. low removes background noise. medium to max also mute the",
    "# microphone while nobody speaks, max the most: for breaths and keyboard sounds.",
    "mic_noise_reduction = \"low\"",
    "# Per track, in kbit/s.",
    "bitrate_kbit = 192",
    "",
    "[notify]",
    "# Confirm a saved clip by sound and by notification.",
    "sound = true",
    "toast = true",
    "# Volume of the sound in percent, 0 to 100.",
    "volume = 15",
};

// Puts a line feed after the last line too, as the default text has one there; an empty list gives
// an empty string.
std::string lines_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The default text with line `number` (1-based) replaced, or with lines inserted after it.
std::string default_with_line(std::size_t number, const std::string& replacement)
{
    auto lines = expected_default_lines;
    lines[number - 1] = replacement;
    return lines_text(lines);
}

TEST(DefaultConfigText, IsTheDocumentedTextByteForByte)
{
    EXPECT_EQ(default_config_text, lines_text(expected_default_lines));
    // The size counts bytes and the next check counts line feeds, one for each of the 90 lines.
    // Both numbers must be updated together with the list when a default entry is added or
    // reworded.
    EXPECT_EQ(default_config_text.size(), 3629u);
    EXPECT_EQ(std::ranges::count(default_config_text, '\n'), 90);
    EXPECT_EQ(default_config_text.find('\r'), std::string_view::npos);
    // These three bytes are the UTF-8 byte order mark, which would otherwise sit invisibly before
    // the first comment.
    EXPECT_FALSE(default_config_text.starts_with("\xEF\xBB\xBF"));
}

struct LineCase {
    std::string_view text;
    std::vector<std::string> lines;
};

TEST(LineModel, SplitsAtLineFeedsDroppingCarriageReturnsBeforeThem)
{
    // A final line feed ends the last line and does not open another: "a" and "a\n" both give one
    // line, while "a\n\n" gives "a" and an empty line. Empty text gives no lines at all, unlike
    // "\n", which gives one empty line.
    const LineCase cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\n", {"a\rb"}},     // a lone CR is not a line end
        {"a\r", {"a\r"}},         // nor at the very end
        {"\r\n\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        // PrintToString shows control characters as escapes, so a stray carriage return is visible
        // in the failure message.
        EXPECT_EQ(split_lines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
    }
}

TEST(LineModel, JoinsWithOneFinalLineFeed)
{
    // No lines and one empty line join to the same text, so splitting and joining does not bring
    // back an empty text: "" becomes "\n".
    EXPECT_EQ(join_lines({}), "\n");
    EXPECT_EQ(join_lines({""}), "\n");
    EXPECT_EQ(join_lines({"a", "b"}), "a\nb\n");
    // The round trip is exact here only because the default text has no carriage returns and ends
    // in a line feed.
    EXPECT_EQ(join_lines(split_lines(default_config_text)), default_config_text);
}

TEST(LineModel, TrimsUnicodeWhiteSpace)
{
    // The white space is recognised as whole UTF-8 sequences, not byte by byte. In the fifth case
    // trimming from the end stops at the stray byte, so the space before it stays. In the sixth,
    // C0 A0 carries the bits 00000 and 100000, which would make 0x20, a space, but the two-byte
    // form is not valid UTF-8 for it and is kept.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  key = 1 \t", "key = 1"},
        {"\xC2\xA0key\xE3\x80\x80", "key"},           // no-break space, ideographic space
        {"\xE2\x80\x83 [video] \xE2\x80\xA8", "[video]"},  // em space, line separator
        {"\xE2\x80\x8B" "key", "\xE2\x80\x8B" "key"},   // a zero-width space is not white space
        {"key \xFF", "key \xFF"},                       // a broken sequence stays
        {"\xC0\xA0key", "\xC0\xA0key"},                 // an overlong space is not a space
        {"   ", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim(text), trimmed) << testing::PrintToString(std::string(text));
    }
}

TEST(TomlQuote, EscapesOnlyBackslashesAndQuotes)
{
    // The last case shows that the escapes themselves must not be escaped again: a backslash and a
    // quote become two backslashes, then a backslash and a quote, within the outer quotes. Line
    // feeds, tabs and non-ASCII letters pass through unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(a\b"c)", R"("a\\b\"c")"},
        {"", R"("")"},
        {"Mikrofon (USB) ä", "\"Mikrofon (USB) ä\""},
        {"a\nb\tc", "\"a\nb\tc\""},
        {R"(\")", R"("\\\"")"},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(toml_quote(text), quoted);
    }
}

// The texts are owning strings because some are built at run time, such as the result of
// default_with_line; a view of that temporary would dangle once the table is set up.
struct SetCase {
    std::string_view name;
    std::string text;
    std::string_view section;
    std::string_view key;
    std::string value;
    std::string expected;
};

TEST(SetConfigValue, RewritesOrInsertsOneEntry)
{
    // A replaced line is written anew as `key = value`, so its indentation and trailing comment
    // go. A missing key goes directly under the header, and under the last one if the header is
    // repeated: in the [a], [b], [a] case it lands below the second [a]. A missing section is
    // appended after a blank line, even to empty text, which is why that result starts with a line
    // feed. Lines before the first header belong to no section.
    const SetCase cases[] = {
        {"replaces the line in its section", std::string(default_config_text), "audio", "mic", "false",
         default_with_line(70, "mic = false")},
        {"inserts under the header when the key is missing", "[audio]\nsystem = true\n", "audio", "mic", "false",
         "[audio]\nmic = false\nsystem = true\n"},
        {"appends the section when it is missing", "[video]\nfps = 30\n", "audio", "mic", "false",
         "[video]\nfps = 30\n\n[audio]\nmic = false\n"},
        {"empty text", "", "audio", "mic", "false", "\n[audio]\nmic = false\n"},
        {"a key of the same name elsewhere is not touched", "sound = 1\n[video]\nsound = 2\n[notify]\ntoast = true\n",
         "notify", "sound", "false", "sound = 1\n[video]\nsound = 2\n[notify]\nsound = false\ntoast = true\n"},
        {"indented entry and trailing comment", "[notify]\n  volume=3 # loud\n", "notify", "volume", "50",
         "[notify]\nvolume = 50\n"},
        {"only the first match changes", "[a]\nk = 1\nk = 2\n", "a", "k", "3", "[a]\nk = 3\nk = 2\n"},
        {"a later header of the same name takes the insertion", "[a]\nx = 1\n[b]\n[a]\ny = 2\n", "a", "k", "3",
         "[a]\nx = 1\n[b]\n[a]\nk = 3\ny = 2\n"},
        {"header with spaces and a comment", "[ audio ] # mine\n", "audio", "mic", "true",
         "[ audio ] # mine\nmic = true\n"},
        {"a sub-table is another section", "[audio.extra]\nmic = 1\n", "audio", "mic", "true",
         "[audio.extra]\nmic = 1\n\n[audio]\nmic = true\n"},
        {"CRLF comes back as LF", "[audio]\r\nmic = true\r\n# note\r\n", "audio", "mic", "false",
         "[audio]\nmic = false\n# note\n"},
        {"a missing final line feed is added", "[audio]\nmic = true", "audio", "system", "false",
         "[audio]\nsystem = false\nmic = true\n"},
        {"string values", "[audio]\nmic_device = \"\"\n", "audio", "mic_device", toml_quote(R"(USB "Pro")"),
         "[audio]\nmic_device = \"USB \\\"Pro\\\"\"\n"},
    };
    for (const auto& c : cases) {
        // The value is passed as finished TOML, so strings must be quoted beforehand, while false
        // or 50 go in as they are.
        EXPECT_EQ(set_config_value(c.text, c.section, c.key, c.value), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
