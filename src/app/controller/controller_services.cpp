/*
 * Fills the controller's table of outside facilities with the desktop's clock, recording pipeline,
 * notifications and random source. The random engine lives inside its lambda and advances with
 * each draw, so a copy of the table continues from the same state on its own.
 */
#include "app/controller/controller_services.h"

#include <random>

#include "notify/sound.h"
#include "notify/toast.h"
#include "pipeline/screen_source.h"
#include "video/session_type.h"

namespace vastrel {

ControllerServices desktop_services()
{
    ControllerServices services;
    services.now = [] { return std::chrono::steady_clock::now(); };
    services.start_recording = start_pipeline_recording;
    services.show_toast = [](std::string_view title, std::string_view body,
                             const std::optional<std::filesystem::path>& open_folder) {
        notify::show_toast(title, body, open_folder);
    };
    services.play_sound = notify::play_sound;
    // Seeded from the system's entropy once, so runs do not repeat each other.
    services.random_draw = [engine = std::mt19937_64(std::random_device{}())]() mutable { return engine(); };
    // A stand-by that reports success: the controller calls its entries without testing them, and
    // calling an empty std::function would throw.
    services.set_run_entry = [](bool) -> Result<> { return {}; };
    services.bind_save_hotkey = [](std::string_view) {};
    services.forget_screen_choice = forget_screen_share_choice;
    services.desktop_chooses_source = video::session_type_from_environment() == video::SessionType::wayland;
    services.bind_save_last_hotkey = [](std::string_view) {};
    services.bind_screenshot_hotkey = [](std::string_view) {};
    services.quit = [] {};
    return services;
}

}  // namespace vastrel
