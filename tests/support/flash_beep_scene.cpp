#include "support/flash_beep_scene.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <stdexcept>

#include <pulse/pulseaudio.h>

#include "audio/pulse/pulse_connection.h"
#include "support/media_probe.h"
#include "support/pipewire_beeps.h"
#include "support/solid_window.h"

namespace vastrel::test {
namespace {

constexpr int rate = BeepTrack::rate;

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Sleeps to an absolute time on the clock monotonic_ns reads, so a sleep broken by a signal
// resumes without growing longer, and a time already past returns at once. For example,
// 2'500'000'000 splits into 2 s and 500'000'000 ns.
void sleep_until_ns(int64_t due)
{
    const timespec until{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

bool on_pipewire()
{
    const char* server = std::getenv("VASTREL_SOUND_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire";
}

}  // namespace

// On PulseAudio the beeps play through a PulseAudio stream whose clock the flashes
// follow; on PipeWire through a native stream and the graph's clock.
struct FlashBeepScene::Impl {
    BeepTrack track;
    // Set only on PipeWire, where pulse and stream stay null; wait_for_beep and the destructor
    // choose their path by these pointers.
    std::unique_ptr<PipeWireBeeps> pipewire;
    std::unique_ptr<audio::PulseConnection> pulse;
    pa_stream* stream = nullptr;
    SolidWindow window;
    // Samples handed to the stream so far, which is also the track position of the next one. It
    // must advance by exactly what was written, or the beeps drift from their positions in the
    // track.
    int64_t written = 0;
    std::atomic<bool> stop = false;
    std::atomic<int> underflows = 0;
    std::jthread feeder;
    std::jthread flasher;

    // Keeps the stream's short buffer full, silence with the beeps at their positions.
    void feed()
    {
        while (!stop.load()) {
            {
                // Held for this inner block only, so the sleep below leaves the connection free
                // for the flasher's clock reads.
                audio::PulseConnection::Lock lock(*pulse);
                const std::size_t writable = pa_stream_writable_size(stream);
                const std::size_t count = writable / sizeof(float);
                if (count > 0) {
                    std::vector<float> block(count);
                    for (std::size_t i = 0; i < count; ++i) {
                        block[i] = track.sample_at(written + static_cast<int64_t>(i));
                    }
                    pa_stream_write(stream, block.data(), count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
                    written += static_cast<int64_t>(count);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The sample position now leaving the sink, by the server's interpolated clock.
    std::optional<double> playing_position()
    {
        audio::PulseConnection::Lock lock(*pulse);
        pa_usec_t usec = 0;
        // Fails while the server has sent no timing yet; the caller then polls again.
        if (pa_stream_get_time(stream, &usec) < 0) {
            return std::nullopt;
        }
        // Microseconds to samples: 500'000 us is position 24000.
        return static_cast<double>(usec) * rate / 1e6;
    }

    // Sleeps until beep `index` leaves the sink.
    void wait_for_beep(std::size_t index)
    {
        if (pipewire) {
            while (!stop.load()) {
                // The instant may not be known yet, so this asks again every 2 ms until it is, or
                // until the scene stops.
                if (const auto instant = pipewire->beep_instant_ns(index)) {
                    sleep_until_ns(*instant);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return;
        }
        // Poll the playback clock until the beep is close, then sleep to its instant.
        const int64_t start = track.starts[index];
        while (!stop.load()) {
            const auto playing = playing_position();
            // Within 20 ms, or 960 samples. With the beep at 48000 and the clock at 47520, 480
            // samples remain, so the wait is 10 ms. A short last sleep leaves little time for the
            // two clocks to part.
            if (playing && static_cast<double>(start) - *playing < rate * 0.02) {
                const double wait_ns = (static_cast<double>(start) - *playing) * 1e9 / rate;
                // A beep that has already begun gives a negative wait, which becomes zero: the
                // flash comes at once.
                sleep_until_ns(monotonic_ns() + static_cast<int64_t>(std::max(0.0, wait_ns)));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void flash_each_beep()
    {
        // The stream runs dry once while it starts; only later underflows matter.
        underflows = 0;
        for (std::size_t i = 0; i < track.starts.size(); ++i) {
            wait_for_beep(i);
            window.paint(true);
            // White lasts 200 ms, so beeps must lie further apart than that for the picture to go
            // dark between them, which flash_times needs to count each one.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            window.paint(false);
        }
    }
};

FlashBeepScene::FlashBeepScene(int first_ms, int period_ms, int count) : impl_(std::make_unique<Impl>())
{
    for (int i = 0; i < count; ++i) {
        // With first_ms 1000 and period_ms 500, the third beep is at 2000 ms, or sample 96000. The
        // product with the rate is taken in 64 bits.
        impl_->track.starts.push_back(int64_t{first_ms + i * period_ms} * rate / 1000);
    }
    if (on_pipewire()) {
        impl_->pipewire = std::make_unique<PipeWireBeeps>(impl_->track);
        // The thread gets the plain Impl pointer, which stays valid because the destructor joins
        // the thread before Impl goes.
        impl_->flasher = std::jthread([impl = impl_.get()] { impl->flash_each_beep(); });
        return;
    }
    auto pulse = audio::PulseConnection::connect("vastrel sync test");
    if (!pulse) {
        throw std::runtime_error(pulse.error().to_string());
    }
    impl_->pulse = std::move(*pulse);
    {
        audio::PulseConnection::Lock lock(*impl_->pulse);
        const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        impl_->stream = pa_stream_new(impl_->pulse->context(), "beeps", &sample_spec, nullptr);
        pa_stream_set_underflow_callback(
            impl_->stream, [](pa_stream*, void* impl) { static_cast<Impl*>(impl)->underflows.fetch_add(1); },
            impl_.get());
        // Wakes the wait below at each change of state, so that it can test its condition again.
        pa_stream_set_state_callback(
            impl_->stream, [](pa_stream*, void* pulse) { audio::PulseConnection::signal(pulse); },
            impl_->pulse.get());
        // Two seconds queued in the server: the feeder may be kept off the CPU that long
        // on a loaded machine without the stream running dry. The sink's own latency is
        // left as it is; the playback clock accounts for both.
        const uint32_t target_bytes = 2 * rate * sizeof(float);
        const pa_buffer_attr attributes{static_cast<uint32_t>(-1), target_bytes, static_cast<uint32_t>(-1),
                                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
        // Timing is refreshed automatically and interpolated between refreshes; playing_position
        // relies on both to be finer than the server's updates.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        pa_stream_connect_playback(impl_->stream, nullptr, &attributes, flags, nullptr, nullptr);
        auto ready = impl_->pulse->wait([&] {
            const auto state = pa_stream_get_state(impl_->stream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED;
        });
        if (!ready || pa_stream_get_state(impl_->stream) != PA_STREAM_READY) {
            throw std::runtime_error("the beep stream did not start");
        }
    }
    // Started once the stream is ready and the lock's block has closed, since both threads take
    // that lock.
    impl_->feeder = std::jthread([impl = impl_.get()] { impl->feed(); });
    impl_->flasher = std::jthread([impl = impl_.get()] { impl->flash_each_beep(); });
}

int FlashBeepScene::underflows() const { return impl_->underflows.load(); }

void FlashBeepScene::wait()
{
    // No longer joinable after the first call, so a second one returns at once.
    if (impl_->flasher.joinable()) {
        impl_->flasher.join();
    }
}

FlashBeepScene::~FlashBeepScene()
{
    // The order matters: stop ends the polling loops, assigning an empty jthread joins the old
    // one, and only then may the stream or the PipeWire source they use be released.
    impl_->stop = true;
    impl_->flasher = {};
    impl_->feeder = {};
    impl_->pipewire.reset();
    if (!impl_->pulse) {
        return;
    }
    audio::PulseConnection::Lock lock(*impl_->pulse);
    pa_stream_disconnect(impl_->stream);
    pa_stream_unref(impl_->stream);
}

// Counts a frame above 128 whose predecessor is at or below it. Lumas 20, 200, 210, 30, 220 give
// the times of the second and fifth frames; a clip that opens bright gives none for its first
// frame.
std::vector<double> flash_times(const std::vector<VideoFrame>& frames)
{
    std::vector<double> times;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].luma > 128 && frames[i - 1].luma <= 128) {
            times.push_back(frames[i].seconds);
        }
    }
    return times;
}

std::vector<double> onset_times(const DecodedAudio& audio, double quiet_seconds)
{
    std::vector<double> times;
    const auto quiet_samples = static_cast<int64_t>(quiet_seconds * rate);
    // Lets a sound at sample 0 count as an onset: with 0.3 s, or 14400 samples, the distance is
    // 14401.
    int64_t last_loud = -quiet_samples - 1;
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        if (std::abs(audio.samples[i]) > 0.05f) {
            const auto index = static_cast<int64_t>(i);
            if (index - last_loud > quiet_samples) {
                times.push_back(audio.start_seconds + static_cast<double>(i) / rate);
            }
            // Moved on by every loud sample, so silence is measured from the end of the last
            // sound. The dips of a sine near zero are far shorter than the quiet time and start no
            // new onset.
            last_loud = index;
        }
    }
    return times;
}

}  // namespace vastrel::test
