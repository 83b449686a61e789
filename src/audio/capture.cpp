#include "audio/capture.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/chunk_reader.h"
#include "audio/noise_reducer.h"
#include "audio/pipewire/pipewire_capture.h"
#include "audio/pulse/pulse_connection.h"
#include "audio/pulse/pulse_devices.h"
#include "audio/pulse/pulse_stream.h"
#include "core/clock.h"
#include "notify/log.h"

namespace vastrel::audio {
namespace {

// Each wake-up costs more than the samples it moves: 30 ms keeps them few and the
// samples still well ahead of the mix, which takes them 150 ms late.
constexpr auto poll_interval = std::chrono::milliseconds(30);
constexpr int64_t device_check_ticks = 2 * MediaClock::ticks_per_second;
constexpr auto retry_wait = std::chrono::seconds(2);
// A hole longer than this still yields only one second of silence.
constexpr std::size_t max_silent_floats = 96'000;
// What a hole becomes. Never written, so it stays in .bss and its pages are the
// system's shared zero page: a const array would be 384 KB of the binary, a vector
// 384 KB of each capture thread's own memory.
std::array<float, max_silent_floats> silence{};

bool stopping(const StopFlag& stop) { return stop->load(std::memory_order_relaxed); }

// What a thread remembers across its runs, so that a reason is logged once.
struct ThreadMemory {
    // The fallback reason last logged.
    std::string last_fallback;
    // Whether the log says that the program lists are not followed here.
    bool said_lists_need_pipewire = false;
};

// One run: from opening the source until stop, a device change or a failure.
// Returns success for stop and device change, the failure otherwise.
class CaptureRun {
public:
    CaptureRun(const CaptureInputs& inputs, const StopFlag& stop, ThreadMemory& memory)
        : inputs_(inputs), stop_(stop), memory_(memory)
    {
    }

    Result<> run()
    {
        const SourceKind kind = inputs_.selection.kind;
        if (kind == SourceKind::microphone) {
            return run_on_device();
        }
        const std::string_view label = source_label(kind);
        auto programs = PipeWireCapture::open(std::string(label), inputs_.programs);
        if (programs) {
            log::info(log::audio_capture, "{}: recording {}", label, describe((*programs)->filter()));
            return poll(**programs, [] { return true; });
        }
        // Only PipeWire records single programs: without it the track stays silent,
        // rather than repeating what system audio records.
        if (kind == SourceKind::own_track) {
            return fail("recording single programs needs a PipeWire desktop: {}", programs.error().to_string());
        }
        // Said again only when the reason changes, so device changes on a plain
        // PulseAudio server do not repeat it.
        std::string reason = programs.error().to_string();
        if (reason != memory_.last_fallback) {
            log::info(log::audio_capture, "system audio: the sounds of vastrel are recorded as well: {}", reason);
            memory_.last_fallback = std::move(reason);
        }
        return run_on_device();
    }

private:
    // Without PipeWire every program is recorded, whatever the lists say; the log says
    // so once, when a list first names a program.
    void say_if_lists_are_not_followed()
    {
        const auto& programs = inputs_.programs;
        if (memory_.said_lists_need_pipewire || !programs || programs->get().is_everyone()) {
            return;
        }
        log::info(log::audio_capture,
                  "system audio: leaving out or choosing programs needs a PipeWire desktop, every program is "
                  "recorded");
        memory_.said_lists_need_pipewire = true;
    }

    Result<> run_on_device()
    {
        const std::string_view label = source_label(inputs_.selection.kind);
        auto connection = PulseConnection::connect("vastrel");
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        auto device = choose_device(**connection, inputs_.selection);
        if (!device) {
            return std::unexpected(std::move(device.error()));
        }
        auto stream = PulseRecordStream::open(**connection, device->source_name, std::string(label));
        if (!stream) {
            return std::unexpected(std::move(stream.error()));
        }
        log::info(log::audio_capture, "{}: recording {}", label, device->device_name);
        say_if_lists_are_not_followed();
        return poll(**stream, [&] {
            say_if_lists_are_not_followed();
            auto current = choose_device(**connection, inputs_.selection);
            if (!current || current->source_name != device->source_name) {
                log::info(log::audio_capture, "{}: device changed", label);
                return false;
            }
            return true;
        });
    }

    // Drains the stream every poll interval until stop, a failure, or
    // `device_unchanged` (asked every 2 s) says no.
    template <typename DeviceCheck>
    Result<> poll(ChunkReader& stream, DeviceCheck device_unchanged)
    {
        std::optional<NoiseReducer> reducer;
        if (inputs_.selection.kind == SourceKind::microphone && inputs_.level != NoiseReduction::off) {
            auto opened = NoiseReducer::open(inputs_.level);
            if (!opened) {
                return std::unexpected(std::move(opened.error()));
            }
            reducer.emplace(std::move(*opened));
        }

        int64_t last_check = MediaClock::now();
        while (!stopping(stop_)) {
            std::this_thread::sleep_for(poll_interval);
            if (auto drained = drain(stream, reducer); !drained) {
                return drained;
            }
            const int64_t now = MediaClock::now();
            if (now - last_check > device_check_ticks) {
                if (!device_unchanged()) {
                    return {};
                }
                last_check = now;
            }
        }
        return {};
    }

    Result<> drain(ChunkReader& stream, std::optional<NoiseReducer>& reducer)
    {
        while (true) {
            auto chunk = stream.read_chunk(scratch_);
            if (!chunk) {
                return std::unexpected(std::move(chunk.error()));
            }
            if (!*chunk) {
                return {};
            }
            const std::size_t floats = (*chunk)->frames * 2;
            std::span<const float> samples = (*chunk)->silent
                                                 ? std::span<const float>(silence).first(std::min(floats, max_silent_floats))
                                                 : std::span<const float>(scratch_).first(floats);
            int64_t position = clock_to_sample_position((*chunk)->timestamp_ticks, inputs_.t0a);
            if (reducer) {
                const auto output = reducer->process(position, samples);
                position = output.position;
                samples = output.samples;
            }
            if (!samples.empty()) {
                inputs_.buffer->write_at(position, samples);
            }
        }
    }

    const CaptureInputs& inputs_;
    const StopFlag& stop_;
    ThreadMemory& memory_;
    std::vector<float> scratch_;
};

}  // namespace

void run_capture(CaptureInputs inputs, StopFlag stop)
{
    const std::string_view label = source_label(inputs.selection.kind);
    // Only the last logged text is kept, so a device that stays missing gives one line.
    std::string last_logged;
    ThreadMemory memory;
    while (!stopping(stop)) {
        auto result = CaptureRun(inputs, stop, memory).run();
        if (result) {
            continue;
        }
        std::string message = fmt::format("{}: {}", label, result.error().to_string());
        if (message != last_logged) {
            log::warn(log::audio_capture, "{}", message);
            last_logged = std::move(message);
        }
        for (std::chrono::milliseconds waited{0}; waited < retry_wait && !stopping(stop); waited += poll_interval) {
            std::this_thread::sleep_for(poll_interval);
        }
    }
}

}  // namespace vastrel::audio
