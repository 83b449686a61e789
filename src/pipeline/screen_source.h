#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "video/capture.h"
#include "video/display.h"
#include "video/session_type.h"

namespace vastrel {

// A running capture and the monitor it records. On Wayland the monitor is the shared
// screen: its name says so, its adapter is the CPU, its size the stream's.
struct ScreenSource {
    video::ScreenCapture capture;
    video::MonitorInfo monitor;
};

// Opens the capture of the session the program runs in. X11: the monitor [video]
// monitor names (the primary when it does not exist), or the window [video] window
// names. Wayland: the screen (or, with [video] window set, the window) the user shares
// through the desktop portal; the choice is kept (see screen_share_token_path), so the
// chooser appears only when there is no kept choice or the desktop refuses it.
// `stop` ends a wait for the chooser.
Result<ScreenSource> open_screen_source(video::SessionType session, const Video& settings, std::stop_token stop = {});

// Where the desktop's token for the kept screen choice lives: in the state folder,
// not in the configuration, since it changes with every session.
std::filesystem::path screen_share_token_path();
// The same for the kept window choice ([video] window set).
std::filesystem::path window_share_token_path();

// Forgets the kept choices of a screen and of a window: the next Wayland start shows
// the desktop's chooser.
void forget_screen_share_choice();

// The token kept in `path`, if any.
std::optional<std::string> read_screen_share_token(const std::filesystem::path& path);

// Replaces the token in `path` (creating its folder); none removes the file.
Result<> keep_screen_share_token(const std::filesystem::path& path, const std::optional<std::string>& token);

}  // namespace vastrel
