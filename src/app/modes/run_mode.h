#pragma once

#include "app/modes/command_line.h"
#include "core/error.h"

namespace vastrel {

// Runs the chosen mode on the calling thread until it ends.
Result<> run_mode(const Mode& mode);

}  // namespace vastrel
