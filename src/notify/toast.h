#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vastrel::notify {

// Shows a notification with a title and a body (UTF-8). With open_path, activating
// the notification opens that folder or file with the desktop's opener. Never fails
// to the caller and never waits for the notification server: a notification that
// cannot be shown is logged as one warning, at once without a session bus, else when
// the server's answer (or its timeout) is handled. The answer and the activation are
// handled by the Qt event loop of the thread that owns the QCoreApplication, which is
// the thread to call from.
void show_toast(std::string_view title, std::string_view body,
                const std::optional<std::filesystem::path>& open_path = std::nullopt);

// Replaces & < > and the double quote by their XML entities; the apostrophe stays.
std::string xml_escape(std::string_view text);

// "file://" URI of a path: unreserved bytes copied, every other byte of the UTF-8 text
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// The notification's platform-neutral description, an XML document.
std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::filesystem::path>& open_path);

// What a toast document says: the plain title and body, and the URI to open.
struct ToastContent {
    std::string title;
    std::string body;
    std::optional<std::string> launch_uri;
    bool operator==(const ToastContent&) const = default;
};

Result<ToastContent> read_toast_document(std::string_view document);

}  // namespace vastrel::notify
