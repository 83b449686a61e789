/*
 * Checks the scan that looks over raw configuration text before the TOML reader gets it. The scan
 * refuses text with too many dots in its keys or with non-ASCII characters outside strings and
 * comments, and names the line. The table sets accepted look-alikes beside refused texts, and the
 * last test sends a text full of dots through the reader to see its settings arrive.
 */
#include "config/toml_precheck.h"

#include <gtest/gtest.h>

#include "config/config_reader.h"

namespace vastrel {
namespace {

std::string repeated(std::string_view part, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

struct PrecheckCase {
    std::string name;
    std::string text;
    std::string refusal;  // empty: handed to the reader
};

TEST(TomlPrecheck, LimitsKeyNestingAndNonAsciiOutsideStringsOnly)
{
    // The limit counts dots, not key parts: 1024 dots join 1025 parts and still pass, and one dot
    // more is refused.
    const std::string deep = repeated("a.", max_key_dots) + "b";
    const std::string too_deep = repeated("a.", max_key_dots + 1) + "b";
    const PrecheckCase cases[] = {
        {"dots in a comment", "# " + repeated(".", 5000) + "\n[video]\nfps = 30\n", ""},
        {"dots in a basic string", "[output]\ndir = \"/clips/" + repeated(".", 5000) + "\"\n", ""},
        {"dots in a literal string", "[output]\ndir = '" + repeated(".", 5000) + "'\n", ""},
        {"dots in a multi-line string", "s = \"\"\"\n" + repeated(".\n", 2000) + "\"\"\"\"\"\n", ""},
        {"dots in a multi-line literal", "s = '''" + repeated(".", 2000) + "'''''\n", ""},
        {"dots in an escaped quote's string", "s = \"\\\"" + repeated(".", 2000) + "\"\n", ""},
        {"dots in values", repeated("x = [1.5, 1979-05-27T07:32:00.5, {y = 2.5}]\n", 2000), ""},
        {"dots in a quoted key", "\"" + repeated(".", 2000) + "\" = 1\n", ""},
        {"the most nesting allowed", deep + " = 1\n", ""},
        {"non-ASCII in strings and comments", "# é\ns = \"é\"\nt = 'é'\nu = \"\"\"é\"\"\"\n\"é\" = 1\n", ""},
        {"a dotted key too deep", too_deep + " = 1\n", "line 1: keys nested more than 1024 levels deep are not read"},
        {"a table header too deep", "[" + too_deep + "]\n", "line 1: keys nested more than 1024 levels deep are not read"},
        {"dotted keys in an inline table", "x = { " + too_deep + " = 1 }\n",
         "line 1: keys nested more than 1024 levels deep are not read"},
        {"keys after a multi-line inline table", "x = {\n a = [1.5],\n}\n" + too_deep + " = 1\n",
         "line 4: keys nested more than 1024 levels deep are not read"},
        {"nesting counted over the file", repeated("[a.b]\n", max_key_dots) + "c.d = 1\n",
         "line 1025: keys nested more than 1024 levels deep are not read"},
        {"a non-ASCII bare key", "\xC3\xA9 = 1\n", "line 1: a non-ASCII character stands outside a string or comment"},
        {"non-ASCII after a value", "[video]\nfps = 30 \xC3\xA9\n",
         "line 2: a non-ASCII character stands outside a string or comment"},
        {"non-ASCII in a header", "[a.\xC3\xA9]\n", "line 1: a non-ASCII character stands outside a string or comment"},
        // The reader takes a value that does not start with a quote as one word up to
        // white space, quotes included.
        {"non-ASCII in a quote within a bare value", "[backlog]\nseconds = -\"\xC3\xA9\"\n",
         "line 2: a non-ASCII character stands outside a string or comment"},
        {"non-ASCII after a closed string", "s = \"\"\"a\"\"\"\"\" \xE2\xB5\xB0\n",
         "line 1: a non-ASCII character stands outside a string or comment"},
        // Vertical tab and form feed end a bare word; the scan must still move past them.
        {"a vertical tab before a value", std::string("save = \v\"Alt+F10\"\n"), ""},
        {"a form feed before a value", std::string("fps = \f30\n"), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toml_precheck(c.text).value_or(""), c.refusal) << c.name;
    }
}

TEST(TomlPrecheck, AReadableFileWithManyDotsKeepsItsSettings)
{
    // Each run of 2000 dots is past the limit of 1024, so the text would be refused if dots in
    // comments or strings counted.
    const std::string text = "# " + repeated(".", 2000) + "\n[output]\ndir = \"/clips/" + repeated(".", 2000) +
                             "\"\n[audio]\nmic_gain_db = 1.5\n";
    const auto read = parse_config_text(text);
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->output.dir, "/clips/" + repeated(".", 2000));
    EXPECT_EQ(read->audio.mic_gain_db, 1.5f);
}

}  // namespace
}  // namespace vastrel
