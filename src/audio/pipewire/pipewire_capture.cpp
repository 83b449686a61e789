#include "audio/pipewire/pipewire_capture.h"

#include <spa/utils/result.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "audio/pipewire/pipewire_capture_graph.h"
#include "notify/log.h"

namespace vastrel::audio {
namespace {

using Graph = PipeWireCapture::Graph;

constexpr std::string_view not_available = "the sound server cannot leave out one program";

void init_pipewire_once()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

void on_core_done(void* data, uint32_t id, int seq)
{
    auto* graph = static_cast<Graph*>(data);
    if (id == PW_ID_CORE && seq == graph->sync_seq) {
        graph->synced = true;
        pw_thread_loop_signal(graph->loop, false);
    }
}

void on_core_error(void* data, uint32_t id, int, int res, const char* message)
{
    // Errors on other objects are not fatal: a program that ended while we linked it.
    if (id == PW_ID_CORE) {
        static_cast<Graph*>(data)->fail_with(
            fmt::format("lost the sound server: {}", res == -EPIPE || message == nullptr ? spa_strerror(res) : message));
    }
}

// The event tables are filled field by field: they have more members than we listen to.
const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = on_core_done;
    events.error = on_core_error;
    return events;
}();

}  // namespace

Graph::~Graph()
{
    if (loop != nullptr) {
        {
            Lock lock(loop);
            for (auto& [link, proxy] : made_links) {
                pw_proxy_destroy(proxy);
            }
            for (auto& [id, bound] : bound_nodes) {
                spa_hook_remove(&bound->listener);
                pw_proxy_destroy(bound->proxy);
            }
            if (stream != nullptr) {
                spa_hook_remove(&stream_listener);
                pw_stream_destroy(stream);
            }
            if (registry != nullptr) {
                spa_hook_remove(&registry_listener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            }
            if (core != nullptr) {
                spa_hook_remove(&core_listener);
                pw_core_disconnect(core);
            }
        }
        pw_thread_loop_stop(loop);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    if (loop != nullptr) {
        pw_thread_loop_destroy(loop);
    }
}

Result<> Graph::connect()
{
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        // No PipeWire core in the runtime folder: a plain PulseAudio desktop.
        return fail("{}", not_available);
    }
    pw_core_add_listener(core, &core_listener, &core_events, this);
    if (auto watched = watch_registry(); !watched) {
        return watched;
    }
    // One round trip: every object that exists now has been announced.
    sync_seq = pw_core_sync(core, PW_ID_CORE, 0);
    if (!wait([&] { return synced; })) {
        return fail("PipeWire did not answer");
    }
    if (failed()) {
        return fail("{}", failure_text());
    }
    // A PipeWire that carries no audio runs beside another sound server.
    if (!has_audio_output) {
        return fail("{}", not_available);
    }
    return {};
}

PipeWireCapture::PipeWireCapture(std::unique_ptr<Graph> graph, std::string label,
                                 std::shared_ptr<const SharedProgramFilter> programs, uint64_t seen_version,
                                 ProgramFilter filter)
    : graph_(std::move(graph)),
      label_(std::move(label)),
      programs_(std::move(programs)),
      seen_version_(seen_version),
      filter_(std::move(filter))
{
}

PipeWireCapture::~PipeWireCapture() = default;

Result<std::unique_ptr<PipeWireCapture>> PipeWireCapture::open(const std::string& stream_name,
                                                              std::shared_ptr<const SharedProgramFilter> programs)
{
    // Read before the first link is made: a change from now on is followed by reads.
    uint64_t seen_version = 0;
    ProgramFilter filter;
    if (programs) {
        filter = programs->get(seen_version);
    }
    init_pipewire_once();
    // One at a time: libpipewire names the client with getpwuid, whose result is shared
    // by the whole process, and system audio and the own track open at the same moment.
    static std::mutex opening;
    std::lock_guard opening_guard(opening);
    auto graph = std::make_unique<Graph>();
    graph->loop = pw_thread_loop_new("pipewire", nullptr);
    if (graph->loop == nullptr) {
        return fail("start a PipeWire loop: {}", std::strerror(errno));
    }
    // The real-time client set-up: PipeWire's data thread asks for a real-time priority
    // (failure ignored), so a busy machine does not starve our part of each cycle.
    graph->context = pw_context_new(pw_thread_loop_get_loop(graph->loop),
                                    pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (graph->context == nullptr) {
        // PipeWire's client modules are missing: no PipeWire sound server on this machine.
        return fail("{}", not_available);
    }
    if (const int res = pw_thread_loop_start(graph->loop); res < 0) {
        return fail("start a PipeWire loop: {}", spa_strerror(res));
    }
    Graph::Lock lock(graph->loop);
    graph->links.set_filter(filter);
    if (auto connected = graph->connect(); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    if (auto opened = graph->open_stream(stream_name); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return std::unique_ptr<PipeWireCapture>(
        new PipeWireCapture(std::move(graph), stream_name, std::move(programs), seen_version, std::move(filter)));
}

void PipeWireCapture::follow_filter()
{
    if (!programs_) {
        return;
    }
    auto changed = programs_->changed_since(seen_version_);
    if (!changed) {
        return;
    }
    filter_ = std::move(*changed);
    {
        Graph::Lock lock(graph_->loop);
        graph_->links.set_filter(filter_);
        graph_->update_links();
    }
    log::info(log::audio_capture, "{}: now recording {}", label_, describe(filter_));
}

Result<std::optional<CapturedChunk>> PipeWireCapture::read_chunk(std::vector<float>& samples)
{
    follow_filter();
    std::lock_guard guard(graph_->mutex);
    if (!graph_->failure.empty()) {
        return fail("{}", graph_->failure);
    }
    return graph_->queue.pop(samples);
}

}  // namespace vastrel::audio
