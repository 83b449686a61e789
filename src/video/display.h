#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "core/error.h"

namespace vastrel::video {

// One graphics adapter that encoding can be tried on: a DRM render node, or the CPU
// pseudo-adapter (empty node) that offers software encoders only.
struct AdapterInfo {
    std::string description;  // "amdgpu (1002:73bf)", or "CPU"
    std::string node;         // "/dev/dri/renderD128"; identifies the adapter; empty for the CPU
    uint32_t vendor_id = 0;   // PCI vendor, 0x10DE for NVIDIA; 0 for the CPU

    bool is_cpu() const { return node.empty(); }
    bool operator==(const AdapterInfo&) const = default;
};

// One monitor that is part of the X screen (a RandR 1.5 monitor).
struct MonitorInfo {
    std::string name;                     // "DP-1", "screen"; identifies the monitor across enumerations
    std::string adapter_description;      // of `adapter`
    std::optional<float> hdr_white_nits;  // X11 has no HDR mode: always absent
    AdapterInfo adapter;
    std::string display;                  // the X display it was found on; empty means $DISPLAY
    int32_t x = 0;                        // position on the root window
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const MonitorInfo&) const = default;
};

// Where a monitor sits, for the ordering rule.
struct MonitorPlacement {
    int32_t x = 0;
    int32_t y = 0;
    bool primary = false;
};

// The index of the primary monitor: the one the server flags as primary, else the last
// one at 0,0; none when neither exists.
std::optional<size_t> primary_index(std::span<const MonitorPlacement> monitors);

// Puts the primary monitor first by swapping it with the first entry; all others keep
// their places.
template <typename T>
void move_primary_first(std::vector<T>& list, std::optional<size_t> primary)
{
    if (primary && *primary < list.size() && *primary != 0) {
        std::swap(list[0], list[*primary]);
    }
}

// The monitors of the X display (`display_name` empty: $DISPLAY), primary first.
Result<std::vector<MonitorInfo>> enumerate_monitors(std::string_view display_name = {});

class X11Connection;
// The same through an open connection to that display.
Result<std::vector<MonitorInfo>> monitors_of(const X11Connection& connection, std::string_view display_name = {});

// The render nodes under `drm_class_dir` in node order (software nodes skipped), then
// the CPU pseudo-adapter.
Result<std::vector<AdapterInfo>> enumerate_adapters(const std::filesystem::path& drm_class_dir = "/sys/class/drm");

// "{name} {width}x{height}{suffix}", the suffix " HDR (SDR white {} nits)" for HDR.
std::string monitor_description(const MonitorInfo& monitor);

struct HwDeviceDeleter {
    void operator()(AVBufferRef* device) const { av_buffer_unref(&device); }
};
using HwDevicePtr = std::unique_ptr<AVBufferRef, HwDeviceDeleter>;

// The device of one recording: FFmpeg's VAAPI device on a render node; none for NVIDIA
// (NVENC makes its own CUDA context) and for the CPU adapter.
struct GpuDevice {
    AdapterInfo adapter;
    HwDevicePtr hw_device;  // null for NVIDIA and the CPU adapter
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
};

// VAAPI on a render node; nothing to open for NVIDIA and the CPU adapter.
Result<GpuDevice> create_gpu_device(const AdapterInfo& adapter);

}  // namespace vastrel::video
