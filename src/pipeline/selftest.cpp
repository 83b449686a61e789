/*
 * Two command-line style checks of the video path, each ending in an MP4 and a printed report. One
 * encodes synthetic pictures in a plain loop and numbers them itself; the other records the real
 * screen through the video loop until a timer sets a stop flag. Both build their parts in the same
 * order: monitor and adapters, then the encoder, then a converter for the encoder's picture
 * format, then the stream description. Packets gather in a PacketList and are written to the file
 * only after the last frame, so an earlier failure returns before any output is written.
 */
#include "pipeline/selftest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "core/clock.h"
#include "ff/stream_description.h"
#include "ff/venc.h"
#include "pipeline/assembly_rules.h"
#include "pipeline/encoder_choice.h"
#include "pipeline/packet_list.h"
#include "pipeline/screen_source.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/display.h"
#include "video/session_type.h"
#include "video/video_thread.h"

namespace vastrel {
namespace {

constexpr int selftest_frames = 240;
constexpr uint32_t selftest_fps = 60;
constexpr uint32_t record_fps = 60;
// The scRGB white of an SDR desktop: 1.0 = 80 nits, so tone mapping runs with SCALE 1.0.
constexpr float sdr_white_nits = 80.0f;
// Beyond any real recording; keeps the timer's duration from overflowing.
constexpr uint64_t max_record_seconds = uint64_t{1} << 40;

// Flushed at once, so that the adapter and monitor lines show before a long recording even when
// stdout is a pipe.
void print_line(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Clamps to 0..1 and rounds to the nearest step: 0.25 gives 63.75 and so 64, where a bare cast
// would give 63.
uint8_t unorm8(float value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// A desktop-sized picture of one colour, as a captured frame.
struct SolidPicture {
    // Declared before `frame`, because members are initialised in this order and `frame` takes its
    // pointer from this vector. A copied object would still point into the original's buffer, so
    // pass this by reference.
    std::vector<uint8_t> pixels;
    video::CapturedFrame frame;

    // Rows have no padding: 1920x1080 gives a stride of 7680 and 8,294,400 bytes. The cast comes
    // first so that the product is computed in size_t.
    SolidPicture(int32_t width, int32_t height)
        : pixels(static_cast<std::size_t>(width) * height * 4),
          frame{pixels.data(), width, height, width * 4}
    {
    }

    // Overwrites the same buffer each time, so a picture must be converted before the next fill.
    void fill(float red, float green, float blue)
    {
        const uint8_t bgrx[4] = {unorm8(blue), unorm8(green), unorm8(red), 255};
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            std::copy_n(bgrx, 4, pixels.data() + i);
        }
    }
};

// The encoder supplies an empty picture, the converter fills it, and prepare() takes it over and
// returns the one to encode. The pts is therefore set on the prepared picture, after that step.
Result<> encode_picture(ff::VideoEncoder& encoder, video::FrameConverter& converter, const video::CapturedFrame& source,
                        int64_t pts, const PacketSink& sink)
{
    auto picture = encoder.new_picture();
    if (!picture) {
        return std::unexpected(picture.error());
    }
    if (auto converted = converter.convert(source, **picture); !converted) {
        return converted;
    }
    auto prepared = encoder.prepare(std::move(*picture));
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    (*prepared)->pts = pts;
    return encoder.encode_frame(prepared->get(), sink);
}

// With a name, exactly that encoder on the first of `adapters`; without one, the encoder
// a recording with the default settings would choose, moving on to the next adapter
// when every encoder of one fails.
Result<ff::VideoEncoder> open_encoder(const std::optional<std::string>& name,
                                      const std::vector<video::AdapterInfo>& adapters, const ff::VideoParams& params)
{
    if (!name) {
        auto chosen = open_on_first_adapter(adapters, params, Video{});
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        return std::move(chosen->encoder);
    }
    // Only the first adapter is read here, so the list needs at least one entry. A named encoder
    // that fails on it is reported instead of being replaced by another.
    auto device = video::create_gpu_device(adapters.front());
    if (!device) {
        return std::unexpected(device.error());
    }
    return ff::open_encoder_by_name(*name, device->hw_device.get(), params);
}

}  // namespace

Result<> run_selftest(const std::optional<std::string>& encoder_name, const std::filesystem::path& output)
{
    // The monitor whose size and adapter the test encodes for; on Wayland the shared
    // screen, whose pictures are not used.
    std::vector<video::MonitorInfo> monitors;
    if (video::session_type_from_environment() == video::SessionType::wayland) {
        // The capture ends with this block; only the copied monitor description is kept.
        auto screen = open_screen_source(video::SessionType::wayland, Video{.fps = selftest_fps});
        if (!screen) {
            return std::unexpected(screen.error());
        }
        monitors.push_back(screen->monitor);
    } else {
        auto listed = video::enumerate_monitors();
        if (!listed) {
            return std::unexpected(listed.error());
        }
        monitors = std::move(*listed);
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& monitor = monitors[i];
        print_line(fmt::format("monitor {}: {} on {}", i, video::monitor_description(monitor),
                               monitor.adapter_description));
    }
    if (monitors.empty()) {
        return fail("no monitor");
    }
    const auto& primary = monitors.front();
    auto adapters = video::enumerate_adapters();
    if (!adapters) {
        return std::unexpected(adapters.error());
    }

    // The output is 1920x1080 whatever the monitor's size; the converter does the scaling.
    const ff::VideoParams params{.bit_rate = 20'000'000, .width = 1920, .height = 1080, .fps = selftest_fps};
    auto encoder = open_encoder(encoder_name, candidate_adapters(primary, *adapters), params);
    if (!encoder) {
        return std::unexpected(encoder.error());
    }
    // Created after the encoder because it needs that encoder's picture format. No HDR white is
    // passed, as the synthetic pictures are plain SDR.
    auto converter = video::FrameConverter::create(primary.width, primary.height, 1920, 1080,
                                                   encoder->picture_format(), std::nullopt);
    if (!converter) {
        return std::unexpected(converter.error());
    }
    auto stream = ff::describe_stream(encoder->context());
    if (!stream) {
        return std::unexpected(stream.error());
    }

    // Four seconds fading from green to red over a constant blue.
    PacketList list;
    const PacketSink sink = list.sink();
    SolidPicture source(primary.width, primary.height);
    for (int i = 0; i < selftest_frames; ++i) {
        // Runs from 0 to 239/240. Frame 120 gives 0.5, so red and green are both 128 and blue is
        // 64; the last frame has red 254 and green 1.
        const float progress = static_cast<float>(i) / selftest_frames;
        source.fill(progress, 1.0f - progress, 0.25f);
        if (auto encoded = encode_picture(*encoder, *converter, source.frame, i, sink); !encoded) {
            return encoded;
        }
    }
    // A null frame drains the encoder; without it, frames it still holds back would be missing
    // from the file.
    if (auto drained = encoder->encode_frame(nullptr, sink); !drained) {
        return drained;
    }
    // The pts count from 0 here, so no offset is needed.
    if (auto written = list.write_mp4(output, *stream, 0); !written) {
        return written;
    }
    print_line(fmt::format("{}: {} packets, {} keyframes, {} bytes -> {}", encoder->name(), list.packets.size(),
                           list.keyframes(), list.total_bytes(), output.string()));
    return {};
}

Result<> run_record(const std::optional<std::string>& encoder_name, uint64_t seconds,
                    const std::filesystem::path& output, std::optional<uint64_t> adapter_index, bool force_hdr)
{
    auto adapters = video::enumerate_adapters();
    if (!adapters) {
        return std::unexpected(adapters.error());
    }
    for (std::size_t i = 0; i < adapters->size(); ++i) {
        print_line(fmt::format("adapter {}: {}", i, (*adapters)[i].description));
    }
    // Checked before the screen is opened, so that a wrong index does not first bring up the
    // desktop's chooser.
    if (adapter_index && *adapter_index >= adapters->size()) {
        return fail("no such adapter");
    }
    auto source = open_screen_source(video::session_type_from_environment(), Video{.fps = record_fps});
    if (!source) {
        return std::unexpected(source.error());
    }
    const video::MonitorInfo& primary = source->monitor;
    print_line(fmt::format("monitor {} on {}", video::monitor_description(primary), primary.adapter_description));

    // `force_hdr` only fills a gap: a monitor that reports its own white, say 200 nits, keeps it.
    std::optional<float> hdr_white = primary.hdr_white_nits;
    if (force_hdr && !hdr_white) {
        hdr_white = sdr_white_nits;
    }
    // The size comes from the capture and serves as both source and target, so nothing is scaled.
    const video::ScreenCapture* capture = &source->capture;
    const int32_t width = capture->width();
    const int32_t height = capture->height();
    const ff::VideoParams params{.bit_rate = 30'000'000,
                                 .width = static_cast<uint32_t>(width),
                                 .height = static_cast<uint32_t>(height),
                                 .fps = record_fps};
    // The list holds a single adapter, the requested one or else the monitor's, so there is no
    // next adapter to fall back on.
    auto encoder = open_encoder(encoder_name, {adapter_index ? (*adapters)[*adapter_index] : primary.adapter}, params);
    if (!encoder) {
        return std::unexpected(encoder.error());
    }
    auto converter =
        video::FrameConverter::create(width, height, width, height, encoder->picture_format(), hdr_white);
    if (!converter) {
        return std::unexpected(converter.error());
    }
    auto stream = ff::describe_stream(encoder->context());
    if (!stream) {
        return std::unexpected(stream.error());
    }

    // Detached so that an early failure of the loop does not wait for the timer; the
    // flag is shared so it outlives this call.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto duration = std::chrono::seconds(std::min<uint64_t>(seconds, max_record_seconds));
    std::thread([stop, duration] {
        std::this_thread::sleep_for(duration);
        // Relaxed order is enough, since the flag publishes no other data.
        stop->store(true, std::memory_order_relaxed);
    }).detach();

    PacketList list;
    // Taken after all the setup, so that opening the encoder and the converter does not count as
    // recording time.
    const int64_t t0 = MediaClock::now();
    if (auto looped = video::run_video_loop(*encoder, *capture, *converter, record_fps, t0, *stop, list.sink());
        !looped) {
        return looped;
    }
    // The recording's first pts need not be 0, so it is handed over as the offset. A very short
    // recording may hold no packets, and front() on an empty list would be undefined.
    const int64_t offset = list.packets.empty() ? 0 : list.packets.front()->pts;
    if (auto written = list.write_mp4(output, *stream, offset); !written) {
        return written;
    }
    print_line(fmt::format("{}: {}x{}, {} frames, {} skipped, {} bytes -> {}", encoder->name(), width, height,
                           list.packets.size(), list.skipped_slots(), list.total_bytes(), output.string()));
    return {};
}

}  // namespace vastrel
