#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vastrel::bench {

// Starts `command` (found on PATH) without waiting for it, its output to /dev/null when
// `quiet`; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& command, bool quiet);

// A private Xvfb of that size (with Composite) and its display name; none when it does not
// start.
std::optional<std::pair<pid_t, std::string>> start_xvfb(int width, int height);

}  // namespace vastrel::bench
