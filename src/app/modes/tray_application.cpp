#include "app/modes/tray_application.h"

#include "app/controller/app_controller.h"
#include "app/desktop/dbus_save_service.h"
#include "app/desktop/flock_instance.h"
#include "app/desktop/qt_event_loop.h"
#include "app/desktop/xdg_autostart.h"
#include "app/hotkeys/save_hotkeys.h"
#include "app/tray/device_lists.h"
#include "app/tray/qt_desktop_shell.h"
#include "app/tray/qt_tray.h"
#include "app/tray/tray.h"
#include "notify/log.h"

namespace vastrel {

Result<> run_tray_application(const std::filesystem::path& config_path)
{
    auto instance = ensure_single_instance();
    if (!instance) {
        return std::unexpected(std::move(instance).error());
    }
    if (!*instance) {
        return {};
    }
    auto loop = QtEventLoop::create();
    if (!loop) {
        return std::unexpected(std::move(loop).error());
    }

    // Declared in this order so that everything that may send (the hotkey thread, a save)
    // is gone before the channel, and the channel before the loop that wakes for it.
    AppController* controller = nullptr;
    auto channel = std::make_shared<AppEventChannel>((*loop)->waker([&controller] {
        if (controller) {
            controller->drain_events();
        }
    }));
    std::unique_ptr<SaveHotkeys> hotkeys;

    ControllerServices services = desktop_services();
    services.set_run_entry = set_run_entry;
    services.bind_save_hotkey = [&hotkeys](std::string_view text) { hotkeys->bind_save(text); };
    services.bind_save_last_hotkey = [&hotkeys](std::string_view text) { hotkeys->bind_save_last(text); };
    services.bind_screenshot_hotkey = [&hotkeys](std::string_view text) { hotkeys->bind_screenshot(text); };
    services.quit = [&loop] { (*loop)->quit(); };
    // Before the controller, whose tray reads it until the controller is gone.
    DeviceListWatch devices;
    AppController app(config_path, channel, std::move(services));
    controller = &app;

    if (!(*loop)->tray_host_available()) {
        log::warn(log::app, "no tray host: vastrel runs without its icon and menu");
    }
    // Made even without a host: Qt shows the icon once a tray host starts.
    auto tray_icon = QtTray::create([channel](std::string id) { channel->send(AppEvent::Menu{std::move(id)}); });
    if (!tray_icon) {
        return std::unexpected(std::move(tray_icon).error());
    }
    app.set_tray(std::make_unique<Tray>(app, std::move(*tray_icon), std::make_unique<QtDesktopShell>(),
                                        [&devices] { return devices.current(); }));
    auto created = SaveHotkeys::create(channel);
    if (!created) {
        return std::unexpected(std::move(created).error());
    }
    hotkeys = std::move(*created);
    // Calls wait in the channel like every other request, so a question box that runs
    // its own event loop holds them too.
    auto save_service = DbusSaveService::publish(
        [channel](std::optional<uint32_t> last_seconds, SaveAnswer answer) {
            channel->send(AppEvent::SaveCall{std::chrono::steady_clock::now(), last_seconds, std::move(answer)});
        },
        [channel](SaveAnswer answer) { channel->send(AppEvent::Screenshot{std::move(answer)}); });
    if (!save_service) {
        log::warn(log::app, "save command: {}", save_service.error().to_string());
    }

    app.start();
    (*loop)->run(
        [&app] {
            app.tick();
            app.drain_events();
        },
        [&app] { app.shut_down(); });
    app.shut_down();
    return {};
}

}  // namespace vastrel
