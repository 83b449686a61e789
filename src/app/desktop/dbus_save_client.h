#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace vastrel {

// Asks the running tray application on the session bus to save the whole backlog
// (none) or only its last seconds, and waits until the clip is written. Returns the
// clip's path; fails with "vastrel is not running" when nobody owns the program's
// name, with "vastrel did not answer within 5 s" when the program is stopped or hung,
// with a message naming the wait when the clip is not written within the longest real
// save, and with the program's own reason otherwise. Needs a Qt application object.
Result<std::string> ask_running_program_to_save(std::optional<uint32_t> last_seconds);

// The same for a screenshot of the newest recorded picture: returns the PNG's path.
Result<std::string> ask_running_program_for_screenshot();

}  // namespace vastrel
