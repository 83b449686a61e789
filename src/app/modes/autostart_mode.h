#pragma once

#include <filesystem>

#include "core/error.h"

namespace vastrel {

// Sets `[general] start_with_windows` in the configuration file (written even when the
// value is already there; the default text for a missing file), then writes or deletes
// the autostart entry.
Result<> run_autostart_mode(bool enable, const std::filesystem::path& config_path);

}  // namespace vastrel
