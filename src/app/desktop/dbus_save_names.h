#pragma once

#include <string_view>

// Where the running tray application answers save requests on the session bus: the
// well-known name is the program's AppStream id, the object path follows from it.
namespace vastrel::dbus_save {

inline constexpr std::string_view service = "io.github.vastrel.vastrel";
inline constexpr std::string_view object_path = "/io/github/vastrel/vastrel";
inline constexpr std::string_view interface = "io.github.vastrel.vastrel";
// Save() -> s: the whole backlog; SaveLast(u seconds) -> s: only its last seconds. Both
// answer with the clip's path once it is written, or with this error and the reason.
inline constexpr std::string_view save_method = "Save";
inline constexpr std::string_view save_last_method = "SaveLast";
// Screenshot() -> s: the newest recorded picture as a PNG; answers like the saves.
inline constexpr std::string_view screenshot_method = "Screenshot";
inline constexpr std::string_view not_saved_error = "io.github.vastrel.vastrel.Error.NotSaved";

}  // namespace vastrel::dbus_save
