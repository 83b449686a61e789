#pragma once

#include <string>
#include <string_view>

namespace vastrel::audio {

// System audio is what other programs play; the own track the programs named for a
// track of their own.
enum class SourceKind { system_audio, microphone, own_track };

// What one capture thread records: system audio, the own track, or the microphone chosen
// by a filter on the device's name (empty: the default input device).
struct SourceSelection {
    SourceKind kind = SourceKind::system_audio;
    std::string mic_filter;
    bool operator==(const SourceSelection&) const = default;
};

// The label of log lines and error messages.
constexpr std::string_view source_label(SourceKind kind)
{
    switch (kind) {
    case SourceKind::system_audio: return "system audio";
    case SourceKind::microphone: return "microphone";
    case SourceKind::own_track: return "own track";
    }
    return "";
}

}  // namespace vastrel::audio
