#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace vastrel::test {

// Runs `xdotool ARGUMENTS...` (key, keydown, keyup, sleep) on the display of `env`, or
// the test's own, as the keyboard would press the keys.
//
// The test desktop has no window manager: when a window holding the input focus goes
// away (a question box, a menu), the focus falls to None and the server drops every
// key, the hotkey's too. So the focus follows the pointer again first, as on a fresh
// desktop.
Finished press_keys(const std::vector<std::string>& arguments, const EnvChanges& env = {});

}  // namespace vastrel::test
