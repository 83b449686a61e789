/*
 * Checks the text side of notifications: escaping for XML, turning paths into file URIs, and
 * building the toast document from both. Some tests compare the document with an exact string,
 * while others pass it through read_toast_document and expect the original title, body and URI
 * back. The parser must also report an error for input that does not have the expected form.
 */
#include <gtest/gtest.h>

#include "notify/toast.h"

namespace vastrel::notify {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(XmlEscape, ReplacesMarkupCharactersOnly)
{
    // Input is taken as plain text, so an existing "&amp;" has its ampersand escaped again;
    // otherwise the reader would see "&" where the text said "&amp;".
    const TextCase cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"&amp;", "&amp;amp;"},
        {"x > y", "x &gt; y"},
        {"it's", "it's"},
        {"", ""},
        {"Clip saved (12 s, 3 MB)", "Clip saved (12 s, 3 MB)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_escape(c.input), c.expected) << c.input;
    }
}

TEST(FileUri, CopiesUnreservedBytesAndPercentEncodesTheRest)
{
    // Encoding works byte by byte: the two UTF-8 bytes of \xc3\xa9 become %C3%A9. A relative path
    // gets a leading slash and is not resolved against the current directory.
    const TextCase cases[] = {
        {"/home/u/Videos/vastrel", "file:///home/u/Videos/vastrel"},
        {"/a b/c#d.mp4", "file:///a%20b/c%23d.mp4"},
        {"/clips/50%", "file:///clips/50%25"},
        {"/caf\xc3\xa9", "file:///caf%C3%A9"},
        {"/x-y.z_w~v:u", "file:///x-y.z_w~v:u"},
        // A backslash is an ordinary file name byte here, not a separator.
        {"/a\\b", "file:///a%5Cb"},
        // Bytes that are not UTF-8 become U+FFFD.
        {"/bad\xff", "file:///bad%EF%BF%BD"},
        {"relative/dir", "file:///relative/dir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_uri(c.input), c.expected) << c.input;
    }
}

TEST(ToastDocument, WithoutPathHasNoLaunchAttributes)
{
    // The comparison is with the whole string, so a change in element order, attributes or spacing
    // fails here even if the XML means the same.
    EXPECT_EQ(toast_document("Clip saved (5 s, 2 MB)", "a & b.mp4", std::nullopt),
              "<toast><visual><binding template=\"ToastGeneric\"><text>Clip saved (5 s, 2 MB)</text>"
              "<text>a &amp; b.mp4</text></binding></visual><audio silent=\"true\"/></toast>");
}

TEST(ToastDocument, WithPathLaunchesItsUri)
{
    EXPECT_EQ(toast_document("t", "b", std::filesystem::path("/v/a b")),
              "<toast activationType=\"protocol\" launch=\"file:///v/a%20b\"><visual><binding "
              "template=\"ToastGeneric\"><text>t</text><text>b</text></binding></visual>"
              "<audio silent=\"true\"/></toast>");
}

TEST(ToastDocument, ReadsBackTheTextsLiterally)
{
    // Covers markup characters, text that already looks escaped, non-ASCII text, and empty
    // strings, which must come back as empty and not as an error.
    const struct {
        std::string title;
        std::string body;
        std::optional<std::filesystem::path> path;
    } cases[] = {
        {"a<b & \"c\" > 'd'", "&amp; stays &amp;", std::nullopt},
        {"Clip saved (3 s, 1 MB)", "2026-12-13 14.00.00.mp4", "/home/u/Videos/vastrel"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93", "", "/tmp/a\"b&c<d"},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto content = read_toast_document(toast_document(c.title, c.body, c.path));
        // The fields are read through content below, so a parse failure must end the test first.
        ASSERT_TRUE(content) << content.error().to_string();
        EXPECT_EQ(content->title, c.title);
        EXPECT_EQ(content->body, c.body);
        // The expected URI comes from file_uri itself, so this shows that the URI survives the
        // document; its encoding is pinned down by the FileUri test.
        EXPECT_EQ(content->launch_uri, c.path ? std::optional(file_uri(*c.path)) : std::nullopt);
    }
}

TEST(ToastDocument, RejectsMalformedDocuments)
{
    // In order: a bare '<' inside text, a single text element without the enclosing visual and
    // binding, a control character that XML 1.0 forbids, and an empty document.
    const std::string cases[] = {
        "<toast><visual><binding><text>a<b</text><text>c</text></binding></visual></toast>",
        "<toast><text>only a title</text></toast>",
        "<toast><text>\x01</text><text>control character</text></toast>",
        "",
    };
    for (const auto& document : cases) {
        EXPECT_FALSE(read_toast_document(document)) << document;
    }
}

}  // namespace
}  // namespace vastrel::notify
