#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "config/config.h"

namespace vastrel {

// What a tray menu item does when chosen, with the value it stands for.
namespace menu_action {
struct SaveClip { bool operator==(const SaveClip&) const = default; };
// Saves only the last [hotkeys] save_last_seconds.
struct SaveLastSeconds { bool operator==(const SaveLastSeconds&) const = default; };
// Writes the picture being recorded as a PNG beside the clips.
struct SaveScreenshot { bool operator==(const SaveScreenshot&) const = default; };
struct OpenClipFolder { bool operator==(const OpenClipFolder&) const = default; };
struct BacklogSeconds { uint32_t seconds = 0; bool operator==(const BacklogSeconds&) const = default; };
struct VideoBitrate { uint32_t mbit = 0; bool operator==(const VideoBitrate&) const = default; };
// (0, 0) stands for the monitor's own size.
struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Resolution&) const = default;
};
struct FrameRate { uint32_t fps = 0; bool operator==(const FrameRate&) const = default; };
// Index into the monitor list, as [video] monitor counts.
struct Monitor { uint64_t index = 0; bool operator==(const Monitor&) const = default; };
// A window open now, by its title (X11): recorded instead of a monitor.
struct Window {
    std::string title;
    bool operator==(const Window&) const = default;
};
// The screen shared through the desktop portal (Wayland): shown, not chosen here.
struct SharedScreen { bool operator==(const SharedScreen&) const = default; };
// Forgets the kept screen choice, so the desktop asks again (Wayland).
struct ChooseScreenAgain { bool operator==(const ChooseScreenAgain&) const = default; };
struct MicOff { bool operator==(const MicOff&) const = default; };
struct DefaultMic { bool operator==(const DefaultMic&) const = default; };
// Index into the microphone list the menu was last built from.
struct MicDevice { uint64_t index = 0; bool operator==(const MicDevice&) const = default; };
struct NoiseReductionLevel { NoiseReduction level = NoiseReduction::off; bool operator==(const NoiseReductionLevel&) const = default; };
struct StartAtLogin { bool operator==(const StartAtLogin&) const = default; };
struct OpenConfig { bool operator==(const OpenConfig&) const = default; };
struct ReloadConfig { bool operator==(const ReloadConfig&) const = default; };
struct RestoreDefaultConfig { bool operator==(const RestoreDefaultConfig&) const = default; };
struct Quit { bool operator==(const Quit&) const = default; };
// Empties both lists of system audio: every program is recorded.
struct AllPrograms { bool operator==(const AllPrograms&) const = default; };
// Index into the list of playing programs the menu was last built from: recorded, or
// left out when chosen again.
struct SystemProgram { uint64_t index = 0; bool operator==(const SystemProgram&) const = default; };
}  // namespace menu_action

using MenuAction =
    std::variant<menu_action::SaveClip, menu_action::OpenClipFolder, menu_action::BacklogSeconds,
                 menu_action::VideoBitrate, menu_action::Resolution, menu_action::FrameRate, menu_action::Monitor,
                 menu_action::SharedScreen, menu_action::ChooseScreenAgain,
                 menu_action::MicOff, menu_action::DefaultMic, menu_action::MicDevice,
                 menu_action::NoiseReductionLevel, menu_action::StartAtLogin, menu_action::OpenConfig,
                 menu_action::ReloadConfig, menu_action::RestoreDefaultConfig, menu_action::Quit,
                 menu_action::SaveLastSeconds, menu_action::AllPrograms, menu_action::SystemProgram,
                 menu_action::SaveScreenshot, menu_action::Window>;

// The only link from a chosen item back to what it does: the item's id text and its action.
struct MenuEntry {
    std::string id;
    MenuAction action;
    bool operator==(const MenuEntry&) const = default;
};

}  // namespace vastrel
