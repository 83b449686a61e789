#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vastrel {

// The title of the toast that confirms a saved clip: "Clip saved (120 s, 240 MB)" with
// the length rounded to whole seconds and the size in MiB rounded to the nearest, at
// least 1; "Clip saved (5 s)" when the file's size could not be read.
std::string clip_saved_title(double seconds, std::optional<uint64_t> size_bytes);
// The same for a clip recovered from a backlog left on disk: "Recovered clip saved (…)".
std::string recovered_clip_title(double seconds, std::optional<uint64_t> size_bytes);

// The file name of a recovered clip: "Recovered " before the name a clip would get.
inline constexpr std::string_view recovered_name_prefix = "Recovered ";

// About one save in twenty plays the bonus sound: a fresh random draw per save.
constexpr bool plays_bonus(uint64_t random_draw) { return random_draw % 100 < 5; }

}  // namespace vastrel
