#pragma once

#include <string>
#include <string_view>

namespace vastrel::audio {

enum class SourceKind { system_audio, microphone };

// What one capture thread records: system audio, or the microphone chosen by a filter
// on the device's name (empty: the default input device).
struct SourceSelection {
    SourceKind kind = SourceKind::system_audio;
    std::string mic_filter;
    bool operator==(const SourceSelection&) const = default;
};

// The label of log lines and error messages.
constexpr std::string_view source_label(SourceKind kind)
{
    return kind == SourceKind::system_audio ? "system audio" : "microphone";
}

}  // namespace vastrel::audio
