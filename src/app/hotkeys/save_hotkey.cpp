#include "app/hotkeys/save_hotkey.h"

#include "notify/log.h"
#include "notify/toast.h"

namespace vastrel {
namespace {

Result<HotkeyCombination> parse_and_register(HotkeyFacility& facility, std::string_view text)
{
    // Why the text does not parse stays out of the message: the user sees the text
    // as written, which is enough to find it in the file.
    const auto combination = parse_hotkey_text(normalize_hotkey_text(text));
    if (!combination) {
        return fail("hotkey \"{}\" is not valid", text);
    }
    if (auto registered = facility.register_hotkey(*combination); !registered) {
        return std::unexpected(std::move(registered.error()).context(fmt::format("hotkey {} is not available", text)));
    }
    return *combination;
}

}  // namespace

std::optional<HotkeyCombination> register_save_hotkey(HotkeyFacility& facility, std::string_view text)
{
    auto combination = parse_and_register(facility, text);
    if (combination) {
        return *combination;
    }
    log::warn(log::app, "{}", combination.error().to_string());
    notify::show_toast(fmt::format("The hotkey {} cannot be used", text), "Set another one in the configuration.");
    return std::nullopt;
}

}  // namespace vastrel
