#pragma once

#include <string_view>

namespace vastrel::video {

// Whether a window is the one `[video] window` names: the text is part of its title or
// of its program's name, ignoring the case of ASCII letters (other letters as written).
// An empty text names no window.
bool window_matches(std::string_view wanted, std::string_view title, std::string_view program);

}  // namespace vastrel::video
