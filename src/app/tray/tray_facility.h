#pragma once

#include <string>

#include "app/tray/tray_menu.h"
#include "app/tray/tray_status.h"

namespace vastrel {

// The icon in the notification area with its tooltip and popup menu. Chosen items are
// reported by id through the callback the facility was made with. UI thread only.
class TrayFacility {
public:
    virtual ~TrayFacility() = default;

    // Makes the popup menu show `menu`: items, order and check marks. Items whose ids
    // are still there stay the same objects, so an open menu is changed in place.
    virtual void show_menu(const TrayMenu& menu) = 0;
    virtual void set_image(const TrayIconPixels& pixels) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
};

}  // namespace vastrel
