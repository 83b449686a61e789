#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/desktop_shell.h"
#include "app/tray/device_lists.h"
#include "app/tray/tray_facility.h"
#include "app/tray/tray_menu.h"
#include "app/tray/tray_ui.h"

namespace vastrel {

class AppController;

// The controller's tray: the menu with its check marks, what each choice does, the
// icon and tooltip, and the watch of attached monitors and microphones.
//
// A setting chosen in the menu is written into the configuration file and applied
// from there; the menu never changes the configuration in use itself. UI thread only;
// the controller outlives its tray.
class Tray final : public TrayUi {
public:
    using DeviceSource = std::function<DeviceLists()>;

    // `devices` is asked on every tick and must answer without waiting.
    Tray(AppController& controller, std::unique_ptr<TrayFacility> facility, std::unique_ptr<DesktopShell> shell,
         DeviceSource devices);

    void set_recording(bool recording) override;
    void update_tooltip() override;
    void sync(const Config& config) override;
    void perform(std::string_view id) override;
    void watch_devices() override;

    const TrayMenu& menu() const { return menu_; }

private:
    void perform(const MenuAction& action);
    void open_clip_folder();
    void restore_defaults();
    void show(const Config& config, const DeviceLists& devices);
    // The device source's lists, with the shared screen named after the recording.
    DeviceLists current_devices() const;

    AppController& controller_;
    const std::unique_ptr<TrayFacility> facility_;
    const std::unique_ptr<DesktopShell> shell_;
    const DeviceSource devices_;

    TrayMenu menu_ = TrayMenu::build();
    bool recording_ = false;
    std::optional<std::string> last_tooltip_;
    // What the last device watch saw; empty at first, so the first watch builds the items.
    std::vector<std::string> device_list_;
};

}  // namespace vastrel
