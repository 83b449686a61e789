/*
 * Records what other programs play by linking their PipeWire output ports to a capture stream of
 * its own. open starts a loop thread, learns the existing objects in one round trip and creates
 * the stream. Registry, node and stream callbacks then report changes to StreamLinks, and
 * update_links makes the actual links match what it asks for. take_cycle dates and queues each
 * cycle's buffers, and read_chunk pops them. The loop's lock guards the graph objects; the mutex
 * guards just the queue and the failure text, so take_cycle needs no loop lock.
 */
#include "audio/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <spa/utils/string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "audio/chunk_queue.h"
#include "audio/stream_links.h"
#include "core/clock.h"

namespace vastrel::audio {
namespace {

constexpr std::string_view not_available = "the sound server cannot leave out one program";
// 30 ms per cycle, the chunk size of the PulseAudio path.
constexpr const char* cycle_latency = "1440/48000";
constexpr std::size_t bytes_per_frame = 2 * sizeof(float);
// Far more than the capture thread's 30 ms poll ever leaves waiting.
constexpr std::size_t queued_chunks = 128;
// Each wait starts its own deadline, so connecting and opening the stream can take this long one
// after the other.
constexpr auto activation_timeout = std::chrono::seconds(5);
// More than a stream keeps queued (it has 8 buffers at most).
constexpr std::size_t max_buffers_per_cycle = 16;

void init_pipewire_once()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Accepts a property only when the whole text is a decimal number: "1234" gives 1234, while "12a"
// or a missing property gives nullopt.
std::optional<int64_t> parse_integer(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Everything that belongs to one connection. open may drop it half built after an error, so the
// destructor checks its handles for null.
struct PipeWireCapture::Graph {
    // Holds the loop's lock: needed around every call into PipeWire outside its callbacks.
    class Lock {
    public:
        // Callbacks on the loop thread already run with this lock held, so they call the methods
        // below without taking it.
        explicit Lock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
        ~Lock() { pw_thread_loop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // A program's output stream whose details (its process id) we asked for.
    struct BoundNode {
        // The node callback receives a pointer to this struct and the hook lives inside it, so it
        // must stay in place until the hook is removed.
        Graph* graph = nullptr;
        uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    ~Graph();

    // With the lock held: sleeps until done() holds or the connection failed; false
    // when neither happened in time.
    template <typename Done>
    bool wait(Done done)
    {
        // The timed wait gives up the loop's lock while it sleeps, which lets callbacks change
        // what done() reads. It returns on a signal or after one second, so without signals the
        // five-second limit is noticed up to about a second late.
        const auto deadline = std::chrono::steady_clock::now() + activation_timeout;
        while (!done() && !failed()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pw_thread_loop_timed_wait(loop, 1);
        }
        // Also reached when the connection failed, so callers have to ask failed() before they
        // rely on the result.
        return true;
    }

    bool failed() { return !failure_text().empty(); }
    std::string failure_text()
    {
        std::lock_guard guard(mutex);
        return failure;
    }
    // Keeps the first message, since one lost connection can set off further errors. The signal
    // ends a wait() at once instead of at its next one-second wake-up.
    void fail_with(std::string message)
    {
        {
            std::lock_guard guard(mutex);
            if (failure.empty()) {
                failure = std::move(message);
            }
        }
        pw_thread_loop_signal(loop, false);
    }

    Result<> connect();
    Result<> open_stream(const std::string& stream_name);
    void bind_output_stream(uint32_t id);
    void forget(uint32_t id);
    void update_links();
    void take_cycle();

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_hook stream_listener{};

    // Loop thread (or the opening thread with the lock held) only.
    StreamLinks links{getpid()};
    std::map<PortLink, pw_proxy*> made_links;
    std::map<uint32_t, std::unique_ptr<BoundNode>> bound_nodes;
    int sync_seq = 0;
    bool synced = false;
    // Set by the first Audio/Sink announced and not reset when that sink goes away; connect reads
    // it after the round trip.
    bool has_audio_output = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

    // Shared with the data thread and the capture thread.
    std::mutex mutex;
    ChunkQueue queue{queued_chunks};
    // Empty while all is well; once set it stays, and every later read_chunk fails with it.
    std::string failure;
};

namespace {

using Graph = PipeWireCapture::Graph;

void on_core_done(void* data, uint32_t id, int seq)
{
    auto* graph = static_cast<Graph*>(data);
    // The lock is held from pw_core_sync until wait() sleeps, so sync_seq is stored before this
    // reply can be handled.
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

// An info event carries what changed, so one without properties says nothing about the process id
// and is skipped. A missing or malformed id is still passed on, as nullopt.
void on_node_info(void* data, const pw_node_info* info)
{
    auto* bound = static_cast<Graph::BoundNode*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0 || info->props == nullptr) {
        return;
    }
    bound->graph->links.add_output_stream(bound->id,
                                          parse_integer(spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID)));
    bound->graph->update_links();
}

const pw_node_events node_events = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = on_node_info;
    return events;
}();

// Sorts announced objects: a sink shows that this server carries audio, an output stream is bound
// to get its process id, and a port goes straight to StreamLinks. Ports and process ids arrive in
// separate events, so both lead to update_links.
void on_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* graph = static_cast<Graph*>(data);
    if (props == nullptr) {
        return;
    }
    if (spa_streq(type, PW_TYPE_INTERFACE_Node)) {
        const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (spa_streq(media_class, "Audio/Sink")) {
            graph->has_audio_output = true;
        } else if (spa_streq(media_class, "Stream/Output/Audio")) {
            graph->bind_output_stream(id);
        }
    } else if (spa_streq(type, PW_TYPE_INTERFACE_Port)) {
        const auto node = parse_integer(spa_dict_lookup(props, PW_KEY_NODE_ID));
        const char* channel = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNEL);
        if (node) {
            graph->links.add_port(id, static_cast<uint32_t>(*node),
                                  spa_streq(spa_dict_lookup(props, PW_KEY_PORT_DIRECTION), "out"),
                                  channel != nullptr ? channel : "");
            graph->update_links();
        }
    }
}

void on_global_remove(void* data, uint32_t id) { static_cast<Graph*>(data)->forget(id); }

const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = on_global;
    events.global_remove = on_global_remove;
    return events;
}();

// The stream has a node id only once the server has set it up, so linking starts at the paused
// state. The signal wakes open_stream, which waits for these states.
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

// Runs on PipeWire's data thread because of RT_PROCESS, so take_cycle must stay away from the loop
// thread's fields; it uses the stream and the mutex-guarded queue.
void on_stream_process(void* data) { static_cast<Graph*>(data)->take_cycle(); }

const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_stream_state;
    events.process = on_stream_process;
    return events;
}();

}  // namespace

// Tears down against the order of dependence: proxies and stream need the core, the core needs the
// context, and the context needs the loop. Hooks go before their objects so that no callback
// reaches state that is being destroyed.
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
        // Stopping joins the loop thread, which may itself need the lock, so the inner scope
        // releases it first.
        pw_thread_loop_stop(loop);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    if (loop != nullptr) {
        pw_thread_loop_destroy(loop);
    }
}

// Runs with the loop's lock held, so no event is handled between getting the registry and adding
// its listener.
Result<> Graph::connect()
{
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        // No PipeWire core in the runtime folder: a plain PulseAudio desktop.
        return fail("{}", not_available);
    }
    pw_core_add_listener(core, &core_listener, &core_events, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry == nullptr) {
        return fail("read PipeWire's objects: {}", std::strerror(errno));
    }
    pw_registry_add_listener(registry, &registry_listener, &registry_events, this);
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

// Runs with the loop's lock held. On success on_stream_state has already handed over the stream's
// node id and asked for the first links.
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

    // The format pod is built inside this array, which has to stay in scope until
    // pw_stream_connect returns.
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
    // Checked before settled: a failure also ends the wait, and its message says more than the
    // timeout's.
    if (failed()) {
        return fail("{}", failure_text());
    }
    if (!settled) {
        return fail("process loopback was not activated");
    }
    return {};
}

void Graph::bind_output_stream(uint32_t id)
{
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (proxy == nullptr) {
        return;
    }
    auto bound = std::make_unique<BoundNode>();
    bound->graph = this;
    bound->id = id;
    bound->proxy = proxy;
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound->listener, &node_events, bound.get());
    bound_nodes[id] = std::move(bound);
}

void Graph::forget(uint32_t id)
{
    links.remove(id);
    if (const auto found = bound_nodes.find(id); found != bound_nodes.end()) {
        // The hook sits inside the BoundNode, so it is removed before the erase frees that memory.
        spa_hook_remove(&found->second->listener);
        pw_proxy_destroy(found->second->proxy);
        bound_nodes.erase(found);
    }
    update_links();
}

// Drops the links that are no longer wanted, then creates the missing ones. Links that are already
// made and still wanted are left alone, so it can be called after every event.
void Graph::update_links()
{
    const auto wanted = links.wanted();
    // Links whose ports went away are gone on the server already; dropping the proxy
    // frees our side.
    std::erase_if(made_links, [&](const auto& made) {
        // binary_search needs wanted to be sorted in PortLink's order.
        if (std::ranges::binary_search(wanted, made.first)) {
            return false;
        }
        pw_proxy_destroy(made.second);
        return true;
    });
    for (const auto& link : wanted) {
        if (made_links.contains(link)) {
            continue;
        }
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", link.output_node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", link.output_port);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", link.input_node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", link.input_port);
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        // pw_core_create_object only reads the dictionary, so the properties are still ours to
        // free; pw_stream_new, in contrast, takes its properties over.
        pw_properties_free(props);
        // A link that could not be requested stays out of made_links and is tried again at the
        // next update.
        if (proxy != nullptr) {
            made_links.emplace(link, proxy);
        }
    }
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
    // Without a valid time the chunks are dated from the current clock and marked unreliable. The
    // denominator test also prevents a division by zero below.
    const bool timed = pw_stream_get_time_n(stream, &time, sizeof(time)) == 0 && time.now > 0 && time.rate.denom > 0;
    int64_t start_ticks = MediaClock::now();
    if (timed) {
        // The delay counts in units of the rate: 480 at 1/48000 is 10 ms, or 100000 ticks of 100
        // ns. time.now is in nanoseconds, hence the division by 100.
        const int64_t delay_ticks =
            time.delay * static_cast<int64_t>(time.rate.num) * MediaClock::ticks_per_second / time.rate.denom;
        start_ticks = time.now / 100 - delay_ticks;
    }

    std::array<CapturedChunk, max_buffers_per_cycle> chunks{};
    std::array<std::span<const float>, max_buffers_per_cycle> samples{};
    // Goes from newest to oldest because each chunk's start follows from the one after it. With
    // two chunks of 1440 frames and a graph time T, the newest starts at T and the older one 30 ms
    // earlier; without a graph time they start 30 ms and 60 ms before now.
    for (std::size_t i = count; i-- > 0;) {
        const spa_data& data = buffers[i]->buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr) {
            continue;
        }
        // Both values are limited to the mapped area: with maxsize 8192, offset 8000 and size 400,
        // 192 bytes remain, which is 24 frames of 8 bytes.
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
        // Pushed oldest first, in order of time. The dating above needs no lock, so the capture
        // thread is held up just for the pushes.
        std::lock_guard guard(mutex);
        for (std::size_t i = 0; i < count; ++i) {
            if (!samples[i].empty()) {
                queue.push(chunks[i], samples[i]);
            }
        }
    }
    // The spans point into these buffers, so they are handed back only after the pushes. Skipped
    // buffers go back too, or the stream would run out of them.
    for (std::size_t i = 0; i < count; ++i) {
        pw_stream_queue_buffer(stream, buffers[i]);
    }
}

PipeWireCapture::PipeWireCapture(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}

// Defaulted here because the header only declares Graph, and destroying the unique_ptr needs the
// complete type.
PipeWireCapture::~PipeWireCapture() = default;

// The loop thread is started before connect and open_stream because both sleep until its callbacks
// report progress.
Result<std::unique_ptr<PipeWireCapture>> PipeWireCapture::open(const std::string& stream_name)
{
    init_pipewire_once();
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
    // Declared after graph, so an early return releases the lock before graph's destructor stops
    // the loop. On success it still holds the raw loop pointer, which stays valid when graph is
    // moved.
    Graph::Lock lock(graph->loop);
    if (auto connected = graph->connect(); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    if (auto opened = graph->open_stream(stream_name); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return std::unique_ptr<PipeWireCapture>(new PipeWireCapture(std::move(graph)));
}

// A failure takes precedence over chunks that are still queued. The loop's lock is not taken, so
// work on the links does not hold up the capture thread.
Result<std::optional<CapturedChunk>> PipeWireCapture::read_chunk(std::vector<float>& samples)
{
    std::lock_guard guard(graph_->mutex);
    if (!graph_->failure.empty()) {
        return fail("{}", graph_->failure);
    }
    return graph_->queue.pop(samples);
}

}  // namespace vastrel::audio
