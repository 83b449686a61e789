#include "app/hotkeys/save_hotkeys.h"

#include "app/hotkeys/portal_global_shortcuts.h"
#include "app/hotkeys/save_hotkey.h"
#include "app/hotkeys/x11_hotkey.h"
#include "video/session_type.h"

namespace vastrel {

Result<std::unique_ptr<SaveHotkeys>> SaveHotkeys::create(std::shared_ptr<AppEventChannel> channel)
{
    std::unique_ptr<SaveHotkeys> hotkeys(new SaveHotkeys());
    const auto press = [channel](bool save_last) {
        channel->send(AppEvent::Hotkey{std::chrono::steady_clock::now(), save_last});
    };
    if (video::session_type_from_environment() == video::SessionType::wayland) {
        hotkeys->portal_ = PortalGlobalShortcuts::create([press](PortalGlobalShortcuts::Shortcut shortcut) {
            press(shortcut == PortalGlobalShortcuts::Shortcut::save_last);
        });
        hotkeys->save_ = &hotkeys->portal_->facility(PortalGlobalShortcuts::Shortcut::save);
        hotkeys->save_last_ = &hotkeys->portal_->facility(PortalGlobalShortcuts::Shortcut::save_last);
        return hotkeys;
    }
    for (const bool save_last : {false, true}) {
        auto created = X11Hotkey::create([press, save_last] { press(save_last); });
        if (!created) {
            return std::unexpected(std::move(created).error());
        }
        (save_last ? hotkeys->x11_save_last_ : hotkeys->x11_save_) = std::move(*created);
    }
    hotkeys->save_ = hotkeys->x11_save_.get();
    hotkeys->save_last_ = hotkeys->x11_save_last_.get();
    return hotkeys;
}

SaveHotkeys::~SaveHotkeys() = default;

void SaveHotkeys::bind_save(std::string_view text)
{
    save_->unregister_hotkey();
    register_save_hotkey(*save_, text);
}

void SaveHotkeys::bind_save_last(std::string_view text)
{
    save_last_->unregister_hotkey();
    if (!text.empty()) {
        register_save_hotkey(*save_last_, text);
    }
}

}  // namespace vastrel
