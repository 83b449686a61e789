#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/controller/recording.h"
#include "core/error.h"

namespace vastrel {

using SteadyTime = std::chrono::steady_clock::time_point;

// Everything the controller does outside itself, one entry per facility. The desktop's
// versions come from desktop_services(); tests put their own clock and recordings in.
struct ControllerServices {
    std::function<SteadyTime()> now;
    RecordingFactory start_recording;
    std::function<void(std::string_view title, std::string_view body,
                       const std::optional<std::filesystem::path>& open_folder)>
        show_toast;
    std::function<void(uint32_t volume_percent, bool bonus)> play_sound;
    // A fresh pseudo-random number per call, different across runs.
    std::function<uint64_t()> random_draw;
    // Writes or removes the login autostart entry.
    std::function<Result<>(bool enabled)> set_run_entry;
    // Releases the save hotkey held, if any, then binds the combination written as
    // `text`; reports its own failure (log and toast).
    std::function<void(std::string_view text)> bind_save_hotkey;
    // The same for the hotkey that saves only the last seconds; an empty text binds none.
    std::function<void(std::string_view text)> bind_save_last_hotkey;
    // The same for the screenshot hotkey; an empty text binds none.
    std::function<void(std::string_view text)> bind_screenshot_hotkey;
    // Forgets the kept choice of the shared screen (Wayland), so the desktop asks again.
    std::function<void()> forget_screen_choice;
    // The desktop's chooser picks the screen or window (Wayland), not the configuration.
    bool desktop_chooses_source = false;
    // Ends the event loop; the controller's owner then shuts it down.
    std::function<void()> quit;
};

// The steady clock, the recording pipeline, notifications and sound of the desktop and
// a seeded random source. The autostart entry, the hotkey and quitting are left empty
// (doing nothing) for the caller to fill in.
ControllerServices desktop_services();

}  // namespace vastrel
