#pragma once

#include <string_view>

#include "config/config.h"

namespace vastrel {

// The tray icon with its tooltip and menu, as the controller drives it. The controller
// holds it as a possibly empty pointer: without it the program records, saves on the
// hotkey and follows its configuration file all the same.
//
// Menu choices reach the controller as AppEvent::Menu{id} through its channel (the tray
// is handed a sender when it is made); the controller's drain then calls perform(id).
// Every call runs on the UI thread.
class TrayUi {
public:
    virtual ~TrayUi() = default;

    // The recording state changed or a start was attempted: set the icon's image for
    // it, then refresh the tooltip.
    virtual void set_recording(bool recording) = 0;

    // Once per controller tick: refresh the tooltip (a text equal to the last one set is
    // not set again).
    virtual void update_tooltip() = 0;

    // Check marks and device items follow the configuration in use.
    virtual void sync(const Config& config) = 0;

    // Runs the action of the menu entry with this id; an unknown id does nothing.
    virtual void perform(std::string_view id) = 0;

    // Once per controller tick, after the file watch: notices monitors and microphones
    // that came or went (it may restart the recording through the controller).
    virtual void watch_devices() = 0;
};

}  // namespace vastrel
