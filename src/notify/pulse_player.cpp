/*
 * Turns PulseAudio's asynchronous client API into one blocking call that plays a WAV buffer.
 * play_wav connects a context on a private main loop, opens a stream, writes the samples and
 * drains them. Each wait is a loop that looks at a state and, if it is not there yet, calls
 * iterate, because states change and callbacks run only while the main loop is dispatched. A
 * single absolute deadline goes to every step, so the waits share one time budget instead of each
 * having its own. The first failure is returned straight away, and the owning pointers then
 * release whatever was built.
 */
#include "notify/pulse_player.h"

#include <memory>

#include <pulse/pulseaudio.h>

#include "notify/wav.h"

namespace vastrel::notify {
namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
// Disconnects first because the unref only drops this reference, while the disconnect ends the
// connection at once.
struct ContextRelease {
    void operator()(pa_context* context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamRelease {
    void operator()(pa_stream* stream) const
    {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct ProplistFree {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

// Streams have no error code of their own: PulseAudio records their failures in the context too.
// Call this right after the failure, before another library call can replace the code.
std::unexpected<Error> pulse_failure(pa_context* context, std::string_view what)
{
    return fail("{}: {}", what, pa_strerror(pa_context_errno(context)));
}

// Blocks until the main loop has handled at least one event, or fails at the deadline:
// a stopped or hung server would otherwise keep the sound's thread for good.
Result<> iterate(pa_mainloop* loop, pa_context* context, pa_usec_t deadline_usec)
{
    const pa_usec_t now_usec = pa_rtclock_now();
    // pa_usec_t is unsigned, so a deadline already passed must be caught before the subtraction
    // below, which would wrap to a huge timeout.
    if (now_usec >= deadline_usec) {
        return fail("the sound server did not play the sound in time");
    }
    // These are the three stages of one main loop iteration, run separately because the prepare
    // stage is where a timeout in microseconds can be given. A poll that times out still counts as
    // success; the caller then loops, and the next call finds the deadline reached.
    if (pa_mainloop_prepare(loop, static_cast<int>(deadline_usec - now_usec)) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
        return pulse_failure(context, "main loop");
    }
    return {};
}

// Needs pa_context_connect to have been called, since an unconnected context does not count as
// good and would fail here. The state is read before each iterate, so a context that is already
// ready or broken is noticed without blocking.
Result<> wait_context_ready(pa_mainloop* loop, pa_context* context, pa_usec_t deadline_usec)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            return {};
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return pulse_failure(context, "connect to the sound server");
        }
        if (auto step = iterate(loop, context, deadline_usec); !step) {
            return step;
        }
    }
}

Result<> wait_stream_ready(pa_mainloop* loop, pa_context* context, pa_stream* stream, pa_usec_t deadline_usec)
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return {};
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return pulse_failure(context, "open the playback stream");
        }
        if (auto step = iterate(loop, context, deadline_usec); !step) {
            return step;
        }
    }
}

// The stream must be ready. The server grants buffer space in portions: with 10000 bytes to send
// and room for 4096 each time, the chunks are 4096, 4096 and 1808 bytes. Empty input returns
// success without a write.
Result<> write_all(pa_mainloop* loop, pa_context* context, pa_stream* stream, std::span<const uint8_t> samples, pa_usec_t deadline_usec)
{
    while (!samples.empty()) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            return pulse_failure(context, "playback stream");
        }
        const size_t writable = pa_stream_writable_size(stream);
        if (writable == static_cast<size_t>(-1)) {
            return pulse_failure(context, "pa_stream_writable_size");
        }
        // No room at present. The server's request for more data arrives through the main loop, so
        // run it and ask again.
        if (writable == 0) {
            if (auto step = iterate(loop, context, deadline_usec); !step) {
                return step;
            }
            continue;
        }
        const size_t chunk = std::min(writable, samples.size());
        // With a null free callback PulseAudio copies the data, so the chunk need not stay alive
        // after the call.
        if (pa_stream_write(stream, samples.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return pulse_failure(context, "pa_stream_write");
        }
        samples = samples.subspan(chunk);
    }
    return {};
}

Result<> drain(pa_mainloop* loop, pa_context* context, pa_stream* stream, pa_usec_t deadline_usec)
{
    bool drained = false;
    // Runs inside iterate on this same thread, so a plain bool is enough for the flag.
    const auto on_drained = [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; };
    const std::unique_ptr<pa_operation, OperationUnref> operation(pa_stream_drain(stream, on_drained, &drained));
    if (!operation) {
        return pulse_failure(context, "pa_stream_drain");
    }
    while (!drained) {
        // A stream that broke would leave the flag unset, and the loop would wait until the
        // deadline.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            return pulse_failure(context, "playback stream");
        }
        if (auto step = iterate(loop, context, deadline_usec); !step) {
            return step;
        }
    }
    return {};
}

}  // namespace

// The deadline grows with the sound: 192000 bytes of 48000 Hz stereo last 192000 / (48000 * 4) = 1
// second, which gives 4 seconds for everything from connecting to draining.
Result<> play_wav(std::span<const uint8_t> wav)
{
    const auto pcm = read_pcm(wav);
    if (!pcm) {
        return std::unexpected(pcm.error());
    }
    const pa_sample_spec sample_spec{.format = PA_SAMPLE_S16LE,
                              .rate = pcm->sample_rate,
                              .channels = static_cast<uint8_t>(pcm->channels)};
    // Has to precede the deadline below, as converting bytes to time needs a nonzero rate and
    // channel count.
    if (!pa_sample_spec_valid(&sample_spec)) {
        return fail("unplayable sample format: {} channels at {} Hz", pcm->channels, pcm->sample_rate);
    }

    // The whole sound, and a few seconds for the server's answers.
    const pa_usec_t deadline_usec =
        pa_rtclock_now() + pa_bytes_to_usec(pcm->samples.size(), &sample_spec) + 3 * PA_USEC_PER_SEC;

    // Declared before the context and the stream, so destroyed after them: both depend on this
    // loop.
    const std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    const std::unique_ptr<pa_proplist, ProplistFree> properties(pa_proplist_new());
    if (!loop || !properties) {
        return fail("pa_mainloop_new failed");
    }
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "vastrel");
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "event");
    const std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), "vastrel", properties.get()));
    if (!context) {
        return fail("pa_context_new failed");
    }
    // A confirmation sound must not start a sound server of its own.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return pulse_failure(context.get(), "connect to the sound server");
    }
    // The connect call only starts the connection; it completes while the main loop runs.
    if (auto ready = wait_context_ready(loop.get(), context.get(), deadline_usec); !ready) {
        return ready;
    }

    const std::unique_ptr<pa_stream, StreamRelease> stream(
        pa_stream_new_with_proplist(context.get(), "confirmation sound", &sample_spec, nullptr, properties.get()));
    if (!stream) {
        return pulse_failure(context.get(), "pa_stream_new");
    }
    if (pa_stream_connect_playback(stream.get(), nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        return pulse_failure(context.get(), "open the playback stream");
    }
    if (auto ready = wait_stream_ready(loop.get(), context.get(), stream.get(), deadline_usec); !ready) {
        return ready;
    }
    if (auto written = write_all(loop.get(), context.get(), stream.get(), pcm->samples, deadline_usec); !written) {
        return written;
    }
    // Without the drain, returning would destroy the stream and cut off whatever the server still
    // has buffered.
    return drain(loop.get(), context.get(), stream.get(), deadline_usec);
}

}  // namespace vastrel::notify
