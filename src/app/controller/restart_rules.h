#pragma once

#include "config/config.h"

namespace vastrel {

// Whether a setting the running recording was built from differs: backlog length,
// every video setting and every audio setting but the lists of programs, which a
// recording follows as it runs (unless the own track comes or goes with them). General,
// hotkey, output and notification settings are read at their next use and never need a
// restart.
bool recording_settings_differ(const Config& old_config, const Config& new_config);

// Whether the lists of programs differ: the recording follows them without a restart.
bool program_lists_differ(const Audio& old_audio, const Audio& new_audio);

}  // namespace vastrel
