/*
 * Plays a mono float track through a PipeWire stream and notes when each beep will leave the sink.
 * The constructor prepares the track and its slots, sets up the stream under the loop's lock and
 * starts the loop last. From then on the process callback fills one buffer per call, works out the
 * time of its first sample and stores the instants of the beeps that start in it. A mutex guards
 * these instants, because tests read them from another thread.
 */
#include "support/pipewire_beeps.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace vastrel::test {

struct PipeWireBeeps::Impl {
    BeepTrack track;
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    int64_t written = 0;  // touched by the process callback only
    pw_stream_events events{};
    mutable std::mutex mutex;
    // One slot per beep start, in the track's order; a slot stays empty until its beep is written
    // while the stream's clock is valid.
    std::vector<std::optional<int64_t>> instants;

    static void on_process(void* impl) { static_cast<Impl*>(impl)->fill_cycle(); }

    // Runs in PipeWire's data thread once per graph cycle.
    void fill_cycle()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (buffer == nullptr) {
            return;
        }
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr) {
            // A dequeued buffer must go back even when it has no memory, or the stream would run
            // out of buffers.
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        // The buffer's capacity is the upper limit and the graph's request lowers it: 4096 bytes
        // hold 1024 samples, and a request for 256 leaves 256. A request of 0 gives no hint, so
        // the buffer is filled.
        uint64_t frames = data.maxsize / sizeof(float);
        if (buffer->requested > 0) {
            frames = std::min<uint64_t>(frames, buffer->requested);
        }
        auto* out = static_cast<float*>(data.data);
        for (uint64_t i = 0; i < frames; ++i) {
            out[i] = track.sample_at(written + static_cast<int64_t>(i));
        }
        // This block's first sample leaves the sink after the graph's delay and what
        // is queued or held in the resampler before it.
        pw_time time{};
        if (pw_stream_get_time_n(stream, &time, sizeof(time)) == 0 && time.now > 0 && time.rate.denom > 0) {
            // The delay counts in units of the clock's rate: 480 units of 1/48000 are 10 ms.
            const double delay_s = static_cast<double>(time.delay) * time.rate.num / time.rate.denom;
            const double ahead_s = static_cast<double>(time.queued / sizeof(float) + time.buffered) / BeepTrack::rate;
            const double first_ns = static_cast<double>(time.now) + (delay_s + ahead_s) * 1e9;
            std::lock_guard guard(mutex);
            for (std::size_t i = 0; i < track.starts.size(); ++i) {
                const int64_t start = track.starts[i];
                // The range is half-open, so a beep on the border of two blocks belongs to the
                // later one alone. At 48000 Hz, a start 480 samples into the block lies 10 ms
                // after its first sample.
                if (start >= written && start < written + static_cast<int64_t>(frames)) {
                    instants[i] = static_cast<int64_t>(first_ns + static_cast<double>(start - written) * 1e9 /
                                                                     BeepTrack::rate);
                }
            }
        }
        // Advances even when no time was available, so the track goes on without repeating
        // samples.
        written += static_cast<int64_t>(frames);
        data.chunk->offset = 0;
        data.chunk->stride = sizeof(float);
        data.chunk->size = static_cast<uint32_t>(frames * sizeof(float));
        pw_stream_queue_buffer(stream, buffer);
    }
};

PipeWireBeeps::PipeWireBeeps(BeepTrack track) : impl_(std::make_unique<Impl>())
{
    pw_init(nullptr, nullptr);
    impl_->track = std::move(track);
    // The callback indexes this by beep, so it gets its full size before a stream exists.
    impl_->instants.resize(impl_->track.starts.size());
    impl_->events.version = PW_VERSION_STREAM_EVENTS;
    impl_->events.process = &Impl::on_process;
    impl_->loop = pw_thread_loop_new("beeps", nullptr);
    if (impl_->loop == nullptr) {
        throw std::runtime_error("no PipeWire loop");
    }
    pw_thread_loop_lock(impl_->loop);
    // The stream keeps pointers to the events and to the Impl, so both live in the heap object and
    // not in this constructor's frame.
    impl_->stream = pw_stream_new_simple(
        pw_thread_loop_get_loop(impl_->loop), "beeps",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_NODE_LATENCY, "256/48000", nullptr),
        &impl_->events, impl_.get());
    uint8_t pod_storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_storage, sizeof(pod_storage));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = BeepTrack::rate;
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    // A missing stream counts as a failed connect, so the check after the unlock covers both.
    const int connected =
        impl_->stream == nullptr ? -1 : pw_stream_connect(impl_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    pw_thread_loop_unlock(impl_->loop);
    if (connected < 0 || pw_thread_loop_start(impl_->loop) < 0) {
        throw std::runtime_error("the PipeWire beep stream did not start");
    }
}

PipeWireBeeps::~PipeWireBeeps()
{
    // The loop's thread stops before the stream is destroyed, and the loop goes last because the
    // stream is attached to it.
    pw_thread_loop_stop(impl_->loop);
    if (impl_->stream != nullptr) {
        pw_stream_destroy(impl_->stream);
    }
    pw_thread_loop_destroy(impl_->loop);
}

std::optional<int64_t> PipeWireBeeps::beep_instant_ns(std::size_t index) const
{
    // An index beyond the track's beeps throws std::out_of_range; a beep not yet timed gives an
    // empty optional.
    std::lock_guard guard(impl_->mutex);
    return impl_->instants.at(index);
}

}  // namespace vastrel::test
