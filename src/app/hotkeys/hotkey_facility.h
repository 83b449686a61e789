#pragma once

#include "app/hotkeys/hotkey_text.h"
#include "core/error.h"

namespace vastrel {

// A system-wide hotkey: one combination at a time, reported to whoever created the
// facility once per press, whatever window has the focus.
class HotkeyFacility {
public:
    virtual ~HotkeyFacility() = default;

    // Takes the combination for this program in place of any held before. Fails when
    // the keyboard has no such key or another program holds the combination; nothing
    // stays registered then.
    virtual Result<> register_hotkey(const HotkeyCombination& combination) = 0;

    // Releases the registered combination, if any.
    virtual void unregister_hotkey() = 0;
};

}  // namespace vastrel
