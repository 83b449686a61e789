#pragma once

#include "app/modes/command_line.h"

namespace vastrel {

// Plays the confirmation sound at the default volume, then waits for it to finish.
void run_sound_mode(const SoundMode& mode);

}  // namespace vastrel
