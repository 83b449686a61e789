#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb_keysyms.h>

#include "app/hotkeys/hotkey_text.h"
#include "core/error.h"
#include "video/x11/x11_display.h"

namespace vastrel {

// A passive grab of one key combination on the root window, through a connection of
// its own. The server then sends this connection the combination's presses whatever
// window has the focus, and no other client sees them.
//
// The combination is grabbed on every key that gives its keysym, each with the Caps
// Lock and Num Lock variants of its modifiers, because the server matches a grab's
// modifiers exactly and the locks count as modifiers. Holding the keys gives one press:
// the server is asked for detectable auto-repeat (repeats arrive as presses without
// releases) and a press while the key is still held is not counted.
//
// Not thread-safe: one thread owns the object and does everything with it.
class X11KeyGrab {
public:
    // Connects to $DISPLAY.
    static Result<X11KeyGrab> open();

    // The connection's file descriptor, readable when events wait.
    int fd() const { return xcb_get_file_descriptor(connection_.get()); }
    bool broken() const { return connection_.broken(); }

    // Grabs the combination in place of the one held before. On failure nothing is
    // grabbed; a grab refused by the server names the server's reason.
    Result<> grab(const HotkeyCombination& combination);

    // Releases the grab; the server has processed the release when this returns.
    void ungrab();

    // Handles every event that has arrived and returns how many presses of the grabbed
    // combination began among them. A keyboard map change (an edited map or another
    // layout) grabs the combination again on its new keys.
    int take_presses();

private:
    struct KeySymbolsDeleter {
        void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
    };
    struct GrabbedKey {
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    X11KeyGrab(video::X11Connection connection, std::optional<uint8_t> xkb_first_event);

    Result<> grab_keys(const HotkeyCombination& combination);
    void release_keys();
    bool is_grabbed_key(xcb_keycode_t keycode) const;
    uint16_t num_lock_mask() const;
    void sync();

    video::X11Connection connection_;
    std::optional<uint8_t> xkb_first_event_;  // XKB's event number: keyboard map changes
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> key_symbols_;
    std::optional<HotkeyCombination> combination_;
    std::vector<GrabbedKey> grabbed_;
    bool held_ = false;  // a grabbed key is down: later presses are its auto-repeat
};

}  // namespace vastrel
