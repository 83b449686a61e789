#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/tray/tray_facility.h"
#include "core/error.h"

namespace vastrel {

// The tray facility on Qt: a QSystemTrayIcon with a QMenu, which Qt shows through a
// StatusNotifierItem host or an XEmbed system tray, whichever the desktop has. The menu
// opens from the icon as the host shows context menus; clicks on the icon itself do
// nothing.
//
// Needs the QApplication of the UI thread. `on_chosen` is called on the UI thread while
// Qt dispatches the click; it should only pass the id on.
class QtTray final : public TrayFacility {
public:
    static Result<std::unique_ptr<QtTray>> create(std::function<void(std::string id)> on_chosen);

    QtTray(const QtTray&) = delete;
    QtTray& operator=(const QtTray&) = delete;
    ~QtTray() override;

    void show_menu(const TrayMenu& menu) override;
    void set_image(const TrayIconPixels& pixels) override;
    void set_tooltip(const std::string& text) override;

private:
    struct State;
    explicit QtTray(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vastrel
