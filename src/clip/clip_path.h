#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/date_format.h"

namespace vastrel {

// Replaces each of <>:"/\|?* and every control character (below U+0020, U+007F to
// U+009F) by "_", and each byte that is not part of valid UTF-8 as well, so the name is
// one path component in valid UTF-8. Everything else stays; nothing is trimmed.
std::string sanitize_file_name(std::string_view name);

// The path of a new clip: the pattern expanded for `time` (the default pattern when the
// pattern is empty or does not parse), sanitised, ".mp4" appended, and " (2)", " (3)", …
// inserted before ".mp4" while something already exists under the name. A screenshot
// is named the same way with its own `extension`.
std::filesystem::path clip_path(const std::filesystem::path& folder, std::string_view pattern,
                                const LocalTime& time, std::string_view extension = "mp4");

}  // namespace vastrel
