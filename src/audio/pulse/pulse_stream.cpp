/*
 * Records one PulseAudio source as 48 kHz stereo float and hands it out in chunks dated on the
 * media clock. open() returns only once the stream is ready; after that the capture side polls
 * read_chunk(), which gives nothing when no data is waiting. Each chunk is dated by subtracting
 * the stream's latency from the current time. The connection has to outlive the stream, whose
 * destructor still takes its lock.
 */
#include "audio/pulse/pulse_stream.h"

#include <cstring>

#include "core/clock.h"

namespace vastrel::audio {
namespace {

// Two channels of 4 bytes make 8 bytes a frame, matching the sample spec in open(); the two must
// change together.
constexpr std::size_t bytes_per_frame = 2 * sizeof(float);
// 30 ms per fragment keeps the server's delivery in step with the capture's 30 ms poll.
constexpr uint32_t fragment_bytes = 1440 * bytes_per_frame;

void on_stream_state(pa_stream*, void* connection) { PulseConnection::signal(connection); }
void on_timing_updated(pa_stream*, int, void* connection) { PulseConnection::signal(connection); }

}  // namespace

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::open(PulseConnection& connection,
                                                                   const std::string& source_name,
                                                                   const std::string& stream_name)
{
    const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);

    PulseConnection::Lock lock(connection);
    pa_stream* stream = pa_stream_new(connection.context(), stream_name.c_str(), &sample_spec, &map);
    if (stream == nullptr) {
        return fail("create a record stream: {}", connection.last_error());
    }
    // Owns the stream from here on. On a failing return it is destroyed before lock is, so its
    // destructor locks a second time on the same thread, which the main loop's recursive lock
    // allows.
    std::unique_ptr<PulseRecordStream> result(new PulseRecordStream(connection, stream));
    pa_stream_set_state_callback(stream, on_stream_state, &connection);

    pa_buffer_attr attributes{};
    // The largest value asks the server for its default. tlength, prebuf and minreq concern
    // playback only.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // 1440 frames of 8 bytes are 11,520 bytes, or 30 ms at 48 kHz. With PA_STREAM_ADJUST_LATENCY
    // the server also tries to set the source's latency to suit.
    attributes.fragsize = fragment_bytes;
    // DONT_MOVE: when the source goes away the stream ends instead of silently
    // recording some other device; the capture thread then chooses again.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, source_name.c_str(), &attributes, flags) < 0) {
        return fail("record from {}: {}", source_name, connection.last_error());
    }
    auto ready = connection.wait([&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // A failed stream ends the wait too, so a refusal is reported at once instead of after the
        // timeout. The check after the wait tells the two outcomes apart.
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!ready) {
        return std::unexpected(std::move(ready.error()).context(fmt::format("record from {}", source_name)));
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        return fail("record from {}: {}", source_name, connection.last_error());
    }
    return result;
}

PulseRecordStream::~PulseRecordStream()
{
    PulseConnection::Lock lock(connection_);
    // Cleared first, so that the disconnect does not signal the connection on behalf of a stream
    // that is going away.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
}

// Needs the lock held. The connection is tested first, because losing it ends the stream too and
// is the better reason to report.
Result<> PulseRecordStream::check_alive()
{
    if (auto alive = connection_.check_alive(); !alive) {
        return std::unexpected(std::move(alive.error()).context("lost the sound server"));
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return fail("the recording ended: {}", connection_.last_error());
    }
    return {};
}

// Needs the lock held; wait() lets go of it while it sleeps, so the loop can receive the answer. A
// late answer is cancelled before the reference is given up.
Result<> PulseRecordStream::update_timing()
{
    pa_operation* update = pa_stream_update_timing_info(stream_, on_timing_updated, &connection_);
    if (update == nullptr) {
        return fail("update the recording's timing: {}", connection_.last_error());
    }
    auto done = connection_.wait([&] { return pa_operation_get_state(update) != PA_OPERATION_RUNNING; });
    if (!done) {
        pa_operation_cancel(update);
    }
    pa_operation_unref(update);
    return done;
}

Result<std::optional<CapturedChunk>> PulseRecordStream::read_chunk(std::vector<float>& samples)
{
    PulseConnection::Lock lock(connection_);
    if (auto alive = check_alive(); !alive) {
        return std::unexpected(std::move(alive.error()));
    }
    if (pa_stream_readable_size(stream_) == 0) {
        return std::nullopt;
    }
    if (!timing_updated_) {
        // The timing known before the first data extrapolates from the stream's creation,
        // which dates the first chunks too early when the source starts late.
        if (auto updated = update_timing(); !updated) {
            return std::unexpected(std::move(updated.error()));
        }
        // Set only after success, so a failed update is tried again at the next read that finds
        // data.
        timing_updated_ = true;
    }
    // The latency covers everything from the oldest unread sample to the source's
    // clock now, so it dates the chunk about to be peeked.
    pa_usec_t latency_usec = 0;
    int negative = 0;
    const bool latency_known = pa_stream_get_latency(stream_, &latency_usec, &negative) == 0;
    // Taken right after the latency, since the two are combined into one timestamp and a gap
    // between them would shift it.
    const int64_t now = MediaClock::now();

    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
        return fail("read the recording: {}", connection_.last_error());
    }
    // Nothing was peeked, so there is nothing to drop either.
    if (bytes == 0) {
        return std::nullopt;
    }
    CapturedChunk chunk;
    chunk.frames = bytes / bytes_per_frame;
    // Null data with a size above zero is a hole in the recording. It still counts its frames, but
    // samples keeps its old content, so the caller has to look at silent first.
    chunk.silent = data == nullptr;
    if (!chunk.silent) {
        samples.resize(chunk.frames * 2);
        // Copied before the drop, after which the server's buffer is no longer valid. A full
        // fragment of 11,520 bytes gives 1440 frames and 2880 floats.
        std::memcpy(samples.data(), data, chunk.frames * bytes_per_frame);
    }
    pa_stream_drop(stream_);

    if (latency_known) {
        // A tick is 100 ns, so a latency of 30,000 microseconds becomes 300,000 ticks and dates
        // the chunk that far before now. A negative latency comes as a positive amount with the
        // flag set, hence the addition.
        const auto latency_ticks = static_cast<int64_t>(latency_usec) * 10;
        chunk.timestamp_ticks = negative != 0 ? now + latency_ticks : now - latency_ticks;
    } else {
        // Without a latency the last frame is taken to have been recorded just now, so the chunk
        // starts its own length earlier. The flag tells the caller that this is an estimate.
        chunk.timestamp_reliable = false;
        chunk.timestamp_ticks = now - sample_frames_to_ticks(static_cast<int64_t>(chunk.frames));
    }
    return chunk;
}

}  // namespace vastrel::audio
