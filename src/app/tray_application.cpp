#include "app/tray_application.h"

#include "app/app_controller.h"
#include "app/qt_event_loop.h"
#include "notify/log.h"

namespace vastrel {

Result<> run_tray_application(const std::filesystem::path& config_path)
{
    auto loop = QtEventLoop::create();
    if (!loop) {
        return std::unexpected(std::move(loop).error());
    }
    // Declared before the controller, so the controller's pointer is there before any
    // event can arrive, and the loop outlives every sender.
    AppController* controller = nullptr;
    auto channel = std::make_shared<AppEventChannel>((*loop)->waker([&controller] {
        if (controller) {
            controller->drain_events();
        }
    }));

    ControllerServices services = desktop_services();
    services.quit = [&loop] { (*loop)->quit(); };
    AppController app(config_path, channel, std::move(services));
    controller = &app;

    if (!(*loop)->tray_host_available()) {
        log::warn(log::app, "no tray host: vastrel runs without its icon and menu");
    }
    app.start();
    (*loop)->run([&app] {
        app.tick();
        app.drain_events();
    }, [&app] { app.shut_down(); });
    app.shut_down();
    controller = nullptr;
    return {};
}

}  // namespace vastrel
