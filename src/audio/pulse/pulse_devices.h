#pragma once

#include <string>
#include <vector>

#include "audio/pulse/pulse_connection.h"
#include "audio/source_kind.h"
#include "core/error.h"

namespace vastrel::audio {

// A source to record from: the server's name identifies it, the description is
// what the user knows it by.
struct CaptureDevice {
    std::string source_name;
    std::string device_name;
    bool operator==(const CaptureDevice&) const = default;
};

inline constexpr std::string_view unnamed_device = "unnamed device";

// System audio is the monitor of the default output; the microphone is the default
// input or the first input whose name contains the filter.
Result<CaptureDevice> choose_device(PulseConnection& connection, const SourceSelection& selection);

// The input devices (monitors left out) in the server's order.
Result<std::vector<CaptureDevice>> microphones(PulseConnection& connection);

}  // namespace vastrel::audio
