#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace vastrel {

// Encodes four seconds of a synthetic gradient with one encoder into an MP4 and prints a
// one-line report. Without a name the encoder is the one a recording with the default
// settings would open: the first candidate that works on the monitor's adapter, else on
// the next adapter.
Result<> run_selftest(const std::optional<std::string>& encoder_name, const std::filesystem::path& output);

// Records the primary monitor for `seconds` at 60 fps with one encoder (chosen as above)
// into an MP4 and prints a one-line report; `force_hdr` runs the tone-mapping path.
Result<> run_record(const std::optional<std::string>& encoder_name, uint64_t seconds,
                    const std::filesystem::path& output, std::optional<uint64_t> adapter_index, bool force_hdr);

}  // namespace vastrel
