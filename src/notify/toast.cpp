/*
 * Turns a title, a body and an optional path into a desktop notification. show_toast writes them
 * into an XML document with toast_document, reads that back with read_toast_document and passes
 * the result to one shared DbusNotifier. Text is escaped for the document, comes back plain from
 * the reader, and the body is escaped once more because the server takes it as markup. Failures in
 * the document and from the notifier both end in warn_not_shown.
 */
#include "notify/toast.h"

#include <QDBusConnection>
#include <QString>
#include <QUrl>
#include <QXmlStreamReader>

#include "core/utf8.h"
#include "notify/dbus_notifier.h"
#include "notify/log.h"

namespace vastrel::notify {
namespace {

// Slash and colon pass besides the unreserved characters, so path separators survive. Bytes of
// 0x80 and above match no range and get encoded.
bool copied_into_uri(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

// The notifier lives as long as the process: Qt's bus connection cannot be torn down
// safely after the application object is gone, and the clicks it waits for may come
// at any time.
DbusNotifier& notifier()
{
    static DbusNotifier& instance = *new DbusNotifier(QDBusConnection::sessionBus());
    return instance;
}

void warn_not_shown(const Error& error) { log::warn(log::notify, "notification: {}", error.to_string()); }

}  // namespace

// Each input character is looked at once, so the ampersands of inserted entities are not escaped
// again: "a<b & c" becomes "a&lt;b &amp; c". Multi-byte UTF-8 passes through untouched.
std::string xml_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string file_uri(const std::filesystem::path& path)
{
    const std::string text = lossy_utf8(path.native());
    // An absolute path brings its own leading slash after "file://".
    std::string uri = text.starts_with('/') ? "file://" : "file:///";
    for (const char c : text) {
        // char may be signed; without the cast, a byte above 0x7f could turn into a negative index
        // into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (copied_into_uri(byte)) {
            uri += c;
        } else {
            constexpr std::string_view hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xf];
        }
    }
    return uri;
}

// Without a path the toast element has no attributes, which the reader reports as an absent
// launch_uri. The reader skips the audio element.
std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::filesystem::path>& open_path)
{
    std::string attributes;
    if (open_path) {
        attributes = " activationType=\"protocol\" launch=\"" + xml_escape(file_uri(*open_path)) + "\"";
    }
    return "<toast" + attributes + "><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(title) +
           "</text><text>" + xml_escape(body) + "</text></binding></visual><audio silent=\"true\"/></toast>";
}

Result<ToastContent> read_toast_document(std::string_view document)
{
    // fromRawData does not copy, so the document must stay alive until parsing ends; the returned
    // content owns its strings.
    QXmlStreamReader reader(QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size())));
    ToastContent content;
    int texts = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (reader.name() == u"toast" && reader.attributes().hasAttribute("launch")) {
            content.launch_uri = reader.attributes().value("launch").toString().toStdString();
        } else if (reader.name() == u"text") {
            // Entities are resolved here, giving plain text. The first text element is the title
            // and a later one the body; an empty element still counts.
            const std::string text = reader.readElementText().toStdString();
            (texts++ == 0 ? content.title : content.body) = text;
        }
    }
    // Tested before the count, so a malformed document is reported with its position and not as a
    // wrong number of texts.
    if (reader.hasError()) {
        return fail("line {} column {}: {}", reader.lineNumber(), reader.columnNumber(),
                    reader.errorString().toStdString());
    }
    if (texts != 2) {
        return fail("expected a title and a body, found {} texts", texts);
    }
    return content;
}

void show_toast(std::string_view title, std::string_view body, const std::optional<std::filesystem::path>& open_path)
{
    // A file URI names an absolute path; the opener may run in another folder.
    std::optional<std::filesystem::path> absolute = open_path;
    if (open_path) {
        std::error_code error;
        // On failure the path stays as it was given, and the notification is still attempted.
        if (auto made = std::filesystem::absolute(*open_path, error); !error) {
            absolute = std::move(made);
        }
    }
    auto content = read_toast_document(toast_document(lossy_utf8(title), lossy_utf8(body), absolute));
    if (!content) {
        warn_not_shown(std::move(content.error()).context("toast document"));
        return;
    }
    std::optional<QUrl> open_uri;
    if (content->launch_uri) {
        // The URI is already percent-encoded, so it is parsed as such; strict mode yields an
        // invalid QUrl for bad input instead of repairing it.
        open_uri = QUrl::fromEncoded(QByteArray::fromStdString(*content->launch_uri), QUrl::StrictMode);
    }
    // The notification body is markup, so it goes out escaped.
    notifier().notify(QString::fromStdString(content->title), QString::fromStdString(xml_escape(content->body)),
                      open_uri, [](Result<uint32_t> shown) {
                          // Captures nothing, because it may run long after show_toast has
                          // returned.
                          if (!shown) {
                              warn_not_shown(shown.error());
                          }
                      });
}

}  // namespace vastrel::notify
