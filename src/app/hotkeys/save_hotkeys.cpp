/*
 * Chooses at start-up how the three hotkeys are served, by the portal on Wayland and by one X11
 * grab each otherwise, and hides the choice behind three facility pointers. Binding a text then
 * works alike for both: release first, then register. Presses from either side go through one
 * callback that turns them into events on the channel.
 */
#include "app/hotkeys/save_hotkeys.h"

#include "app/hotkeys/portal_global_shortcuts.h"
#include "app/hotkeys/save_hotkey.h"
#include "app/hotkeys/x11_hotkey.h"
#include "video/session_type.h"

namespace vastrel {
namespace {

void bind_optional(HotkeyFacility& facility, std::string_view text)
{
    // Released before the text is looked at, so an empty or unreadable text leaves the hotkey
    // unbound instead of keeping the old keys.
    facility.unregister_hotkey();
    if (!text.empty()) {
        register_save_hotkey(facility, text);
    }
}

}  // namespace

Result<std::unique_ptr<SaveHotkeys>> SaveHotkeys::create(std::shared_ptr<AppEventChannel> channel)
{
    using Shortcut = PortalGlobalShortcuts::Shortcut;
    std::unique_ptr<SaveHotkeys> hotkeys(new SaveHotkeys());
    // Captures the shared pointer by value: every copy of the callback keeps the channel alive,
    // including those held by the X11 threads.
    const auto press = [channel](Shortcut shortcut) {
        if (shortcut == Shortcut::screenshot) {
            channel->send(AppEvent::Screenshot{});
        } else {
            // The time is taken at the press, so a delay in handling the event does not shift it.
            channel->send(AppEvent::Hotkey{std::chrono::steady_clock::now(), shortcut == Shortcut::save_last});
        }
    };
    if (video::session_type_from_environment() == video::SessionType::wayland) {
        hotkeys->portal_ = PortalGlobalShortcuts::create(press);
        hotkeys->save_ = &hotkeys->portal_->facility(Shortcut::save);
        hotkeys->save_last_ = &hotkeys->portal_->facility(Shortcut::save_last);
        hotkeys->screenshot_ = &hotkeys->portal_->facility(Shortcut::screenshot);
        return hotkeys;
    }
    for (const auto& [shortcut, grab] : {std::pair{Shortcut::save, &hotkeys->x11_save_},
                                         std::pair{Shortcut::save_last, &hotkeys->x11_save_last_},
                                         std::pair{Shortcut::screenshot, &hotkeys->x11_screenshot_}}) {
        auto created = X11Hotkey::create([press, shortcut] { press(shortcut); });
        if (!created) {
            // Returning destroys the hotkeys object and with it the grabs already created, whose
            // threads are joined.
            return std::unexpected(std::move(created).error());
        }
        *grab = std::move(*created);
    }
    // Set only after all three exist; the pointers own nothing and live as long as the unique_ptrs
    // beside them.
    hotkeys->save_ = hotkeys->x11_save_.get();
    hotkeys->save_last_ = hotkeys->x11_save_last_.get();
    hotkeys->screenshot_ = hotkeys->x11_screenshot_.get();
    return hotkeys;
}

// Defined here because the header only forward-declares the two classes, and unique_ptr needs the
// full types to delete them.
SaveHotkeys::~SaveHotkeys() = default;

void SaveHotkeys::bind_save(std::string_view text)
{
    save_->unregister_hotkey();
    register_save_hotkey(*save_, text);
}

void SaveHotkeys::bind_save_last(std::string_view text) { bind_optional(*save_last_, text); }

void SaveHotkeys::bind_screenshot(std::string_view text) { bind_optional(*screenshot_, text); }

}  // namespace vastrel
