#pragma once

#include <memory>
#include <string_view>

#include "app/controller/app_event.h"
#include "app/hotkeys/hotkey_facility.h"
#include "core/error.h"

namespace vastrel {

class X11Hotkey;
class PortalGlobalShortcuts;

// The hotkeys of the session: `[hotkeys] save`, `[hotkeys] save_last` and
// `[hotkeys] screenshot`. On X11 each is a key grab of its own; on Wayland, where a grab
// sees no keys, they are the desktop portal's global shortcuts, and where the desktop
// has none the user is told to bind `vastrel --save` instead. A save press sends
// AppEvent::Hotkey into `channel`, a screenshot press AppEvent::Screenshot.
//
// Threads: created and bound on the UI thread; the X11 grabs send from their own threads.
class SaveHotkeys {
public:
    // Fails when the X display cannot be reached on an X11 session.
    static Result<std::unique_ptr<SaveHotkeys>> create(std::shared_ptr<AppEventChannel> channel);
    ~SaveHotkeys();

    // Releases what the hotkey held, then binds the text as written in the file; an
    // empty text leaves the second and third ones unbound. Failures are told by
    // register_save_hotkey.
    void bind_save(std::string_view text);
    void bind_save_last(std::string_view text);
    void bind_screenshot(std::string_view text);

private:
    SaveHotkeys() = default;

    std::unique_ptr<X11Hotkey> x11_save_;
    std::unique_ptr<X11Hotkey> x11_save_last_;
    std::unique_ptr<X11Hotkey> x11_screenshot_;
    std::unique_ptr<PortalGlobalShortcuts> portal_;
    // Whichever of the above serves each hotkey.
    HotkeyFacility* save_ = nullptr;
    HotkeyFacility* save_last_ = nullptr;
    HotkeyFacility* screenshot_ = nullptr;
};

}  // namespace vastrel
