/*
 * Gathers monitors, windows, microphones and playing programs into one snapshot and decides
 * whether a recording must follow a change of monitor. DeviceListWatch opens its watches once, and
 * current() reads them into a fresh DeviceLists. device_observation flattens such a snapshot into
 * texts, while monitor_restart_reason compares the monitor picked by configured_monitor with the
 * one recorded.
 */
#include "app/tray/device_lists.h"

#include <algorithm>

#include "video/session_type.h"

namespace vastrel {

DeviceListWatch::DeviceListWatch() : microphones_("vastrel")
{
    // A watch that does not open leaves its optional empty; it is not tried again, and current()
    // leaves that list empty.
    if (video::session_type_from_environment() == video::SessionType::x11) {
        if (auto opened = video::X11MonitorWatch::open()) {
            monitors_.emplace(std::move(*opened));
        }
        if (auto opened = video::X11WindowList::open()) {
            windows_.emplace(std::move(*opened));
        }
    }
}

DeviceLists DeviceListWatch::current()
{
    DeviceLists devices;
    if (monitors_) {
        devices.monitors = monitors_->monitors();
    } else if (video::session_type_from_environment() == video::SessionType::wayland) {
        // Engaged with an empty text rather than left unset, so device_observation still adds an
        // entry for the screen.
        devices.shared_screen.emplace();
    }
    if (windows_) {
        devices.windows = windows_->titles();
    }
    devices.microphones = microphones_.microphone_names();
    devices.programs = microphones_.playing_programs();
    return devices;
}

std::vector<std::string> device_observation(const DeviceLists& devices)
{
    std::vector<std::string> texts;
    texts.reserve(devices.monitors.size() + devices.microphones.size());
    for (const auto& monitor : devices.monitors) {
        texts.push_back(video::monitor_description(monitor));
    }
    if (devices.shared_screen) {
        texts.push_back(*devices.shared_screen);
    }
    for (const auto& title : devices.windows) {
        // The prefix tells a title from a microphone or program of the same name.
        texts.push_back("window " + title);
    }
    texts.insert(texts.end(), devices.microphones.begin(), devices.microphones.end());
    for (const auto& program : devices.programs) {
        texts.push_back(audio::shown_name(program));
    }
    return texts;
}

const video::MonitorInfo* configured_monitor(const std::vector<video::MonitorInfo>& monitors,
                                             uint64_t configured_index)
{
    if (monitors.empty()) {
        return nullptr;
    }
    // With two monitors, index 1 gives the second and index 2 falls back to the first. The pointer
    // leads into `monitors`, so it must not outlive that vector or a change to it.
    return configured_index < monitors.size() ? &monitors[configured_index] : &monitors.front();
}

std::optional<std::string> monitor_restart_reason(const std::vector<video::MonitorInfo>& monitors,
                                                  uint64_t configured_index, const RecordedMonitor& recorded)
{
    const video::MonitorInfo* monitor = configured_monitor(monitors, configured_index);
    if (monitor == nullptr) {
        return std::nullopt;
    }
    if (monitor->name != recorded.name) {
        // Example: index 1 is configured but only A was attached, so A is recorded. Once B joins
        // as the second entry, B is picked while A is still listed: the configured monitor came
        // back.
        const bool recorded_attached = std::ranges::any_of(
            monitors, [&](const video::MonitorInfo& attached) { return attached.name == recorded.name; });
        return recorded_attached ? "the configured monitor is attached again, restarting"
                                 : "the recorded monitor was removed, restarting";
    }
    const auto& white = monitor->hdr_white_nits;
    // A white level that is not equal to itself (NaN) counts as changed.
    const bool hdr_changed = white ? !recorded.hdr || !(*white == recorded.sdr_white_nits) : recorded.hdr;
    if (hdr_changed) {
        return "the HDR mode of the monitor has changed, restarting";
    }
    return std::nullopt;
}

}  // namespace vastrel
