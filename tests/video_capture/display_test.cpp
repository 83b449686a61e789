/*
 * Checks how monitors are ordered and described, and how graphics adapters are listed and opened.
 * The ordering and description cases are plain tables, while the adapter listing reads a fake DRM
 * class folder, so its result does not depend on the hardware of the machine. That folder is made
 * before each of its tests, filled by add_node, then read by enumerate_adapters and removed again.
 * The monitor listing at the end talks to a real X display and is skipped where DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "video/display.h"

namespace vastrel::video {
namespace {

TEST(PrimaryMonitor, FlagFirstElseTheLastAtTheOrigin)
{
    // The flag beats the position: in "flagged" the first monitor sits at 0,0, yet index 1 is
    // expected. Without a flag the last monitor at 0,0 is taken, so two of them give 1 and not 0.
    // With neither there is no primary at all, not a fallback to the first entry.
    const struct {
        const char* name;
        std::vector<MonitorPlacement> monitors;
        std::optional<size_t> expected;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"flagged", {{0, 0, false}, {1920, 0, true}}, 1},
        {"at origin", {{1920, 0, false}, {0, 0, false}}, 1},
        {"last at origin", {{0, 0, false}, {0, 0, false}, {5, 0, false}}, 1},
        {"none at origin", {{10, 0, false}, {1930, 0, false}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(primary_index(c.monitors), c.expected) << c.name;
    }
}

TEST(PrimaryMonitor, SwapsIntoFirstPlace)
{
    // The primary trades places with the first entry and the others stay put: index 2 turns first,
    // second, third into third, second, first, where a rotation would give third, first, second.
    // Index 0 and no primary leave the order alone.
    const struct {
        std::vector<std::string> list;
        std::optional<size_t> primary;
        std::vector<std::string> expected;
    } cases[] = {
        {{"first", "primary"}, 1, {"primary", "first"}},
        {{"first", "second", "third"}, 2, {"third", "second", "first"}},
        {{"first", "second"}, 0, {"first", "second"}},
        {{"first", "second"}, std::nullopt, {"first", "second"}},
    };
    // Copied on purpose: move_primary_first reorders the list in place and the table is const.
    for (auto c : cases) {
        move_primary_first(c.list, c.primary);
        EXPECT_EQ(c.list, c.expected);
    }
}

TEST(MonitorDescription, NameSizeAndHdrSuffix)
{
    MonitorInfo monitor;
    monitor.name = "DP-1";
    monitor.width = 1920;
    monitor.height = 1080;
    EXPECT_EQ(monitor_description(monitor), "DP-1 1920x1080");
    monitor.width = 2560;
    monitor.height = 1440;
    // The white level is optional, and the suffix appears only once it is set.
    monitor.hdr_white_nits = 240.0f;
    EXPECT_EQ(monitor_description(monitor), "DP-1 2560x1440 HDR (SDR white 240 nits)");
}

// A DRM class folder as sysfs lays it out.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Tests within one process reuse the path, which works because TearDown removes the whole
        // tree.
        root_ = std::filesystem::temp_directory_path() /
                ("vastrel-drm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(getpid()));
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A null vendor or device leaves that file out, as for a virtual device without PCI ids. The
    // driver's name is carried by the target of the "driver" link. Creating a link that already
    // exists throws, so a node name can be added only once per test.
    void add_node(const std::string& name, const std::string& driver, const char* vendor, const char* device)
    {
        const auto dir = root_ / name / "device";
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(root_ / "drivers" / driver);
        std::filesystem::create_directory_symlink(root_ / "drivers" / driver, dir / "driver");
        if (vendor != nullptr) {
            std::ofstream(dir / "vendor") << vendor << "\n";
        }
        if (device != nullptr) {
            std::ofstream(dir / "device") << device << "\n";
        }
    }

    std::filesystem::path root_;
};

TEST_F(FakeSysfs, RenderNodesInNodeOrderThenTheCpu)
{
    // Added out of order, 129 before 128, so the expected order cannot simply be that of creation.
    // The vgem node has no ids and must be left out; card0 repeats the amdgpu ids but is not a
    // render node, so it must not add a second entry.
    add_node("renderD129", "nvidia", "0x10de", "0x2684");
    add_node("renderD128", "amdgpu", "0x1002", "0x73bf");
    add_node("renderD130", "vgem", nullptr, nullptr);
    add_node("card0", "amdgpu", "0x1002", "0x73bf");
    auto adapters = enumerate_adapters(root_);
    ASSERT_TRUE(adapters);
    // The vendor text 0x1002 comes back as a number and, without its prefix, in the description.
    // The CPU entry has no node path and vendor 0.
    const std::vector<AdapterInfo> expected = {
        {"amdgpu (1002:73bf)", "/dev/dri/renderD128", 0x1002},
        {"nvidia (10de:2684)", "/dev/dri/renderD129", 0x10de},
        {"CPU", "", 0},
    };
    EXPECT_EQ(*adapters, expected);
}

TEST_F(FakeSysfs, NoDrmAtAllLeavesTheCpu)
{
    // A folder that does not exist counts as "no adapters", not as an error.
    auto adapters = enumerate_adapters(root_ / "missing");
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters->size(), 1u);
    EXPECT_TRUE(adapters->front().is_cpu());
    EXPECT_EQ(adapters->front().description, "CPU");
}

// NVENC makes its own CUDA context on a capable GPU, so an NVIDIA adapter opens nothing
// (and needs no CUDA on the machine to be tried).
TEST(GpuDevice, CpuAndNvidiaAdaptersHaveNoHardwareDevice)
{
    for (const AdapterInfo& adapter :
         {AdapterInfo{"CPU", "", 0}, AdapterInfo{"nvidia (10de:2684)", "/dev/dri/renderD250", 0x10DE}}) {
        auto device = create_gpu_device(adapter);
        ASSERT_TRUE(device) << adapter.description << ": " << device.error().to_string();
        EXPECT_EQ(device->hw_device, nullptr) << adapter.description;
        EXPECT_EQ(device->type, AV_HWDEVICE_TYPE_NONE) << adapter.description;
    }
}

TEST(GpuDevice, MissingRenderNodeFailsWithFfmpegText)
{
    // Unlike the NVIDIA case, this adapter's node is opened, and fails. The outermost context,
    // naming the adapter, comes first in the chain; the FFmpeg call is named further in.
    auto device = create_gpu_device(AdapterInfo{"amdgpu (1002:73bf)", "/dev/dri/renderD250", 0x1002});
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().chain().front(), "device for amdgpu (1002:73bf)");
    EXPECT_NE(device.error().to_string().find("av_hwdevice_ctx_create: "), std::string::npos)
        << device.error().to_string();
}

TEST(EnumerateMonitors, TheTestDisplay)
{
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no DISPLAY";
    }
    auto monitors = enumerate_monitors();
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo& first = monitors->front();
    EXPECT_FALSE(first.name.empty());
    EXPECT_GT(first.width, 0);
    EXPECT_FALSE(first.hdr_white_nits);
    EXPECT_EQ(monitor_description(first), fmt::format("{} {}x{}", first.name, first.width, first.height));
    EXPECT_EQ(first.adapter_description, first.adapter.description);
}

TEST(EnumerateMonitors, UnreachableDisplayIsAnError)
{
    auto monitors = enumerate_monitors(":987");
    ASSERT_FALSE(monitors);
    EXPECT_EQ(monitors.error().to_string(), "cannot connect to the X display \":987\"");
}

}  // namespace
}  // namespace vastrel::video
