#pragma once

#include <filesystem>

#include "core/error.h"

namespace vastrel {

// The tray application on the calling thread: records, saves on the hotkey and follows
// the configuration file until Quit, SIGTERM or SIGINT. Returns at once when another
// instance runs; fails when the display or the hotkey facility cannot be had.
Result<> run_tray_application(const std::filesystem::path& config_path);

}  // namespace vastrel
