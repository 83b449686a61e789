#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/pulse_source_watch.h"
#include "video/display.h"
#include "video/x11/x11_monitor_watch.h"
#include "video/x11/x11_windows.h"

namespace vastrel {

// The attached monitors (primary first, as [video] monitor counts them), the
// microphones (by description, in the sound server's order) and the programs playing.
struct DeviceLists {
    std::vector<video::MonitorInfo> monitors;
    // Wayland: no monitor list (X shows only XWayland's), but the screen the desktop
    // shares, as the Monitor menu names it; empty until the tray fills it in.
    std::optional<std::string> shared_screen = {};
    // X11: the titles of the windows shown now, topmost first, each once.
    std::vector<std::string> windows = {};
    std::vector<std::string> microphones;
    // The programs playing now, for the System audio menu.
    std::vector<audio::ProgramNames> programs = {};
};

// The attached devices as their watches last learnt them, each through one long-lived
// connection that its server tells of changes: reading never waits on a server. On
// Wayland the X display shows only XWayland's outputs, so no monitors are watched there.
// A list that cannot be had is empty. UI thread only.
class DeviceListWatch {
public:
    DeviceListWatch();
    DeviceLists current();

private:
    std::optional<video::X11MonitorWatch> monitors_;
    std::optional<video::X11WindowList> windows_;
    audio::PulseSourceWatch microphones_;
};

// The texts the device watch compares: every monitor's description (or the shared
// screen), every window's title, then every microphone name, then every playing
// program's name.
std::vector<std::string> device_observation(const DeviceLists& devices);

// The monitor a recording of `configured_index` captures: that entry if it exists,
// else the primary; none without monitors.
const video::MonitorInfo* configured_monitor(const std::vector<video::MonitorInfo>& monitors,
                                             uint64_t configured_index);

// What the recording captures, as the device watch compares it.
struct RecordedMonitor {
    std::string name;
    bool hdr = false;
    float sdr_white_nits = 0;  // of an HDR recording
};

// Why the recording has to follow the attached monitors, or nothing: the configured
// monitor is another one than recorded, because it came back ("the configured monitor is
// attached again, restarting") or because the recorded one is gone ("the recorded
// monitor was removed, restarting"), or its HDR state or white level changed ("the HDR
// mode of the monitor has changed, restarting"). Without monitors nothing is restarted:
// the recording reports the loss itself.
std::optional<std::string> monitor_restart_reason(const std::vector<video::MonitorInfo>& monitors,
                                                  uint64_t configured_index, const RecordedMonitor& recorded);

}  // namespace vastrel
