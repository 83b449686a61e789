#pragma once

#include "app/modes/command_line.h"
#include "core/error.h"

namespace vastrel {

// `vastrel --save [seconds]`: has the running tray application save a clip, waits
// until it is written and prints its path on standard output.
Result<> run_save_mode(const SaveMode& mode);

}  // namespace vastrel
