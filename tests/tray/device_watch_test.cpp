/*
 * Checks the two decisions made from a fresh look at the devices: whether a running recording has
 * to restart, and which text lines describe what was seen. The restart test is a table: the
 * monitors attached now, the configured index and what was recorded go in, and a reason or nothing
 * comes out. The observation test compares the complete list of lines, so their order counts too.
 */
#include "app/tray/device_lists.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

// The size is fixed because the restart cases differ in name and HDR white level alone; leaving
// out the level makes a monitor without HDR.
video::MonitorInfo monitor(std::string name, std::optional<float> white = std::nullopt)
{
    video::MonitorInfo info;
    info.name = std::move(name);
    info.width = 1920;
    info.height = 1080;
    info.hdr_white_nits = white;
    return info;
}

constexpr std::string_view attached_again = "the configured monitor is attached again, restarting";
constexpr std::string_view removed = "the recorded monitor was removed, restarting";
constexpr std::string_view hdr_changed = "the HDR mode of the monitor has changed, restarting";

TEST(DeviceWatchTest, RestartReasons)
{
    struct Case {
        std::vector<video::MonitorInfo> monitors;
        uint64_t configured;
        RecordedMonitor recorded;
        std::optional<std::string_view> reason;
    };
    const std::vector<video::MonitorInfo> two{monitor("DP-1"), monitor("HDMI-1")};
    // NaN is unequal to itself, so the last case expects a restart although both sides hold the
    // same NaN.
    const float nan = std::nanf("");
    const std::vector<Case> cases{
        {two, 0, {"DP-1", false, 0}, {}},
        {two, 1, {"HDMI-1", false, 0}, {}},
        // Recorded the primary while the configured one was missing; now it is back.
        {two, 1, {"DP-1", false, 0}, attached_again},
        // Configured past the list: the primary is what a new start would record.
        {two, 5, {"DP-1", false, 0}, {}},
        {two, 5, {"HDMI-1", false, 0}, attached_again},
        // The recorded monitor went away: the primary is what a new start records.
        {{monitor("DP-1")}, 1, {"HDMI-1", false, 0}, removed},
        {{monitor("DP-1")}, 0, {"HDMI-1", false, 0}, removed},
        // No monitors: the recording reports its loss itself.
        {{}, 0, {"DP-1", false, 0}, {}},
        {{monitor("DP-1", 203.0f)}, 0, {"DP-1", false, 0}, hdr_changed},
        {{monitor("DP-1")}, 0, {"DP-1", true, 203.0f}, hdr_changed},
        {{monitor("DP-1", 240.0f)}, 0, {"DP-1", true, 203.0f}, hdr_changed},
        {{monitor("DP-1", 203.0f)}, 0, {"DP-1", true, 203.0f}, {}},
        {{monitor("DP-1", nan)}, 0, {"DP-1", true, nan}, hdr_changed},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto reason = monitor_restart_reason(c.monitors, c.configured, c.recorded);
        // The table holds views and the function returns strings, so the expected reason is
        // converted before the optionals are compared; an empty one means no restart.
        EXPECT_EQ(reason, c.reason ? std::optional<std::string>(*c.reason) : std::nullopt) << "case " << i;
    }
}

TEST(DeviceWatchTest, ObservationIsMonitorsThenMicrophones)
{
    const DeviceLists devices{.monitors = {monitor("DP-1"), monitor("HDMI-1", 203.0f)},
                              .shared_screen = std::nullopt,
                              .microphones = {"Test Microphone", "unnamed device"}};
    // The 203 nits show up as an HDR suffix on the second monitor, while the first, with no white
    // level, ends after its size. The unset shared screen adds no line.
    const std::vector<std::string> expected{"DP-1 1920x1080", "HDMI-1 1920x1080 HDR (SDR white 203 nits)",
                                            "Test Microphone", "unnamed device"};
    EXPECT_EQ(device_observation(devices), expected);
}

}  // namespace
}  // namespace vastrel
