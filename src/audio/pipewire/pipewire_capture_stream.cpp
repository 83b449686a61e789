#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "audio/pipewire/pipewire_capture_graph.h"
#include "core/clock.h"

namespace vastrel::audio {
namespace {

using Graph = PipeWireCapture::Graph;

// 30 ms per cycle, the chunk size of the PulseAudio path.
constexpr const char* cycle_latency = "1440/48000";
constexpr std::size_t bytes_per_frame = 2 * sizeof(float);
// More than a stream keeps queued (it has 8 buffers at most).
constexpr std::size_t max_buffers_per_cycle = 16;

void on_stream_state(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* graph = static_cast<Graph*>(data);
    graph->state = state;
    if (state == PW_STREAM_STATE_ERROR) {
        graph->fail_with(fmt::format("the recording ended: {}", error != nullptr ? error : "stream error"));
    } else if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        graph->links.set_capture_node(pw_stream_get_node_id(graph->stream));
        graph->update_links();
    }
    pw_thread_loop_signal(graph->loop, false);
}

void on_stream_process(void* data) { static_cast<Graph*>(data)->take_cycle(); }

const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_stream_state;
    events.process = on_stream_process;
    return events;
}();

}  // namespace

Result<> Graph::open_stream(const std::string& stream_name)
{
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_NODE_NAME, "vastrel", PW_KEY_NODE_LATENCY, cycle_latency,
                                             // We link it ourselves; the session manager must not.
                                             PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    stream = pw_stream_new(core, stream_name.c_str(), props);
    if (stream == nullptr) {
        return fail("create a capture stream: {}", std::strerror(errno));
    }
    pw_stream_add_listener(stream, &stream_listener, &stream_events, this);

    uint8_t pod_storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_storage, sizeof(pod_storage));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = 48000;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // RT_PROCESS: each cycle is taken in the cycle itself, so its time is the cycle's.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res = pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); res < 0) {
        return fail("create a capture stream: {}", spa_strerror(res));
    }
    const bool settled = wait([&] {
        return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR;
    });
    if (failed()) {
        return fail("{}", failure_text());
    }
    if (!settled) {
        return fail("process loopback was not activated");
    }
    return {};
}

void Graph::take_cycle()
{
    // Usually one buffer per cycle; after a late cycle two or more wait, and only the
    // newest belongs to the current time: the older ones end where the next begins.
    std::array<pw_buffer*, max_buffers_per_cycle> buffers{};
    std::size_t count = 0;
    while (count < buffers.size()) {
        buffers[count] = pw_stream_dequeue_buffer(stream);
        if (buffers[count] == nullptr) {
            break;
        }
        ++count;
    }
    if (count == 0) {
        return;
    }
    // The cycle's start on the monotonic clock, less what the graph says the newest
    // samples waited before they reached us.
    pw_time time{};
    const bool timed = pw_stream_get_time_n(stream, &time, sizeof(time)) == 0 && time.now > 0 && time.rate.denom > 0;
    int64_t start_ticks = MediaClock::now();
    if (timed) {
        const int64_t delay_ticks =
            time.delay * static_cast<int64_t>(time.rate.num) * MediaClock::ticks_per_second / time.rate.denom;
        start_ticks = time.now / 100 - delay_ticks;
    }

    std::array<CapturedChunk, max_buffers_per_cycle> chunks{};
    std::array<std::span<const float>, max_buffers_per_cycle> samples{};
    for (std::size_t i = count; i-- > 0;) {
        const spa_data& data = buffers[i]->buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr) {
            continue;
        }
        const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        const std::size_t frames = size / bytes_per_frame;
        samples[i] = std::span<const float>(static_cast<const float*>(SPA_PTROFF(data.data, offset, void)), frames * 2);
        chunks[i].frames = frames;
        chunks[i].timestamp_reliable = timed;
        // Without the graph's time the newest chunk ends now.
        if (!timed || i + 1 < count) {
            start_ticks -= sample_frames_to_ticks(static_cast<int64_t>(frames));
        }
        chunks[i].timestamp_ticks = start_ticks;
    }
    {
        std::lock_guard guard(mutex);
        for (std::size_t i = 0; i < count; ++i) {
            if (!samples[i].empty()) {
                queue.push(chunks[i], samples[i]);
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        pw_stream_queue_buffer(stream, buffers[i]);
    }
}

}  // namespace vastrel::audio
