#pragma once

#include "config/config.h"

namespace vastrel {

// Whether a setting the running recording was built from differs: backlog length,
// every video setting and every audio setting. General, hotkey, output and notification
// settings are read at their next use and never need a restart.
bool recording_settings_differ(const Config& old_config, const Config& new_config);

}  // namespace vastrel
