/*
 * Finds the adapters and monitors a recording can use and opens the device for encoding.
 * enumerate_adapters() reads the render nodes from sysfs and ends its list with the CPU entry.
 * monitors_of() gives the first of those adapters to each monitor the X connection lists, and puts
 * the primary monitor first. The adapter stored in a MonitorInfo can then go to
 * create_gpu_device(), which opens VAAPI or returns a GpuDevice without a device.
 */
#include "video/display.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "ff/check.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {
namespace {

constexpr uint32_t nvidia_vendor_id = 0x10DE;

// Drivers that render in software; they offer no encoder hardware.
constexpr std::string_view software_drivers[] = {"vgem", "vkms", "virtio_gpu_sw"};

// Reads the first word of the file as a 32-bit hexadecimal number, "0x1002" giving 4098. A missing
// or empty file, trailing characters or a value too large give nothing.
std::optional<uint32_t> read_hex_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) {
        return std::nullopt;
    }
    std::string_view digits = text;
    // std::from_chars accepts no "0x" prefix in base 16: it would stop after the zero, and the
    // check of the end would then refuse the text.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The name must start with the seven characters of "renderD", which enumerate_adapters() checks
// before it sorts. Without digits after them the number stays 0.
int render_node_number(const std::string& name)
{
    int number = 0;
    std::from_chars(name.data() + 7, name.data() + name.size(), number);
    return number;
}

AdapterInfo cpu_adapter()
{
    return AdapterInfo{.description = "CPU", .node = {}, .vendor_id = 0};
}

}  // namespace

std::optional<size_t> primary_index(std::span<const MonitorPlacement> monitors)
{
    // A flagged monitor wins wherever it sits; the position counts only when no monitor is
    // flagged.
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].primary) {
            return i;
        }
    }
    std::optional<size_t> at_origin;
    for (size_t i = 0; i < monitors.size(); ++i) {
        // The loop runs on after a match: with entries 0 and 2 both at 0,0 the result is 2.
        if (monitors[i].x == 0 && monitors[i].y == 0) {
            at_origin = i;
        }
    }
    return at_origin;
}

Result<std::vector<AdapterInfo>> enumerate_adapters(const std::filesystem::path& drm_class_dir)
{
    std::vector<std::string> nodes;
    std::error_code ec;
    // A machine without DRM (no such folder) still has the CPU.
    for (const auto& entry : std::filesystem::directory_iterator(drm_class_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && name.size() > 7) {
            nodes.push_back(name);
        }
    }
    // Sorted by number, since as text renderD1000 would come before renderD128.
    std::ranges::sort(nodes, {}, render_node_number);

    std::vector<AdapterInfo> adapters;
    for (const std::string& name : nodes) {
        const std::filesystem::path device = drm_class_dir / name / "device";
        std::error_code link_ec;
        // The link's last path component is the driver's name. If the link cannot be read the name
        // is empty, the node is kept, and its description falls back to the node's name.
        const std::string driver = std::filesystem::read_symlink(device / "driver", link_ec).filename().string();
        if (std::ranges::find(software_drivers, driver) != std::end(software_drivers)) {
            continue;
        }
        // An unreadable ID counts as 0 and does not drop the node; with vendor 0
        // create_gpu_device() tries VAAPI on it.
        const uint32_t vendor = read_hex_file(device / "vendor").value_or(0);
        const uint32_t product = read_hex_file(device / "device").value_or(0);
        adapters.push_back(AdapterInfo{
            .description = fmt::format("{} ({:04x}:{:04x})", driver.empty() ? name : driver, vendor, product),
            .node = "/dev/dri/" + name,
            .vendor_id = vendor,
        });
    }
    // Added last, so the first entry is a render node whenever one was kept, and the list is never
    // empty.
    adapters.push_back(cpu_adapter());
    return adapters;
}

Result<std::vector<MonitorInfo>> enumerate_monitors(std::string_view display_name)
{
    auto connection = X11Connection::open(display_name);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return monitors_of(*connection, display_name);
}

Result<std::vector<MonitorInfo>> monitors_of(const X11Connection& connection, std::string_view display_name)
{
    auto listed = connection.monitors();
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    auto adapters = enumerate_adapters();
    // The monitors share one adapter, the lowest-numbered node kept; which card drives which
    // monitor is not looked up.
    const AdapterInfo adapter = adapters && !adapters->empty() ? adapters->front() : cpu_adapter();

    std::vector<MonitorInfo> monitors;
    std::vector<MonitorPlacement> placements;
    for (const X11Monitor& m : *listed) {
        monitors.push_back(MonitorInfo{
            .name = m.name,
            .adapter_description = adapter.description,
            .hdr_white_nits = std::nullopt,
            .adapter = adapter,
            .display = std::string(display_name),
            .x = m.x,
            .y = m.y,
            .width = m.width,
            .height = m.height,
        });
        // Filled in step with `monitors`, so an index found in one list holds for the other. The
        // swap below must wait until both are complete.
        placements.push_back({m.x, m.y, m.primary});
    }
    move_primary_first(monitors, primary_index(placements));
    return monitors;
}

std::string monitor_description(const MonitorInfo& monitor)
{
    // The white level is rounded to a whole number: 203.4 is shown as 203. Without one the text
    // ends after the size, as in "DP-1 2560x1440".
    const std::string suffix =
        monitor.hdr_white_nits ? fmt::format(" HDR (SDR white {:.0f} nits)", *monitor.hdr_white_nits) : std::string();
    return fmt::format("{} {}x{}{}", monitor.name, monitor.width, monitor.height, suffix);
}

Result<GpuDevice> create_gpu_device(const AdapterInfo& adapter)
{
    // The early returns hand this back unchanged: a null hw_device with type NONE is a success, so
    // callers must not take it for an error.
    GpuDevice device{.adapter = adapter, .hw_device = nullptr, .type = AV_HWDEVICE_TYPE_NONE};
    if (adapter.is_cpu()) {
        return device;
    }
    if (adapter.vendor_id == nvidia_vendor_id) {
        // NVENC needs no device of ours: it makes its own CUDA context on a GPU that can
        // encode the codec and reads the pictures from system memory. A CUDA device made
        // here would be CUDA's device 0, not necessarily this card nor a capable one.
        return device;
    }
    device.type = AV_HWDEVICE_TYPE_VAAPI;
    AVBufferRef* created = nullptr;
    const int code = av_hwdevice_ctx_create(&created, device.type, adapter.node.c_str(), nullptr, 0);
    if (auto checked = ff::check_av(code, "av_hwdevice_ctx_create"); !checked) {
        return std::unexpected(std::move(checked.error()).context(fmt::format("device for {}", adapter.description)));
    }
    // From here the smart pointer owns the reference and drops it with av_buffer_unref(). On
    // failure FFmpeg leaves `created` null, so the error path has nothing to release.
    device.hw_device.reset(created);
    return device;
}

}  // namespace vastrel::video
