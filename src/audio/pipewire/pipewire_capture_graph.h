#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <pipewire/pipewire.h>

#include "audio/chunk_queue.h"
#include "audio/pipewire/pipewire_capture.h"
#include "audio/pipewire/stream_links.h"

namespace vastrel::audio {

// Far more than the capture thread's 30 ms poll ever leaves waiting.
inline constexpr std::size_t queued_chunks = 128;
inline constexpr auto activation_timeout = std::chrono::seconds(5);

// The PipeWire side of the capture: the connection, the graph as the registry
// announces it with the links we made in it, and our capture stream.
//
// Threads: the loop thread runs the core, registry, node and stream-state callbacks,
// and the opening thread and the destructor call in with the loop's lock held; the
// data thread runs take_cycle. The data thread and the capture thread share only the
// queue and the failure, behind `mutex`.
struct PipeWireCapture::Graph {
    // Holds the loop's lock: needed around every call into PipeWire outside its callbacks.
    class Lock {
    public:
        explicit Lock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
        ~Lock() { pw_thread_loop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // A program's output stream whose details (its process id) we asked for.
    struct BoundNode {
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
        const auto deadline = std::chrono::steady_clock::now() + activation_timeout;
        while (!done() && !failed()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pw_thread_loop_timed_wait(loop, 1);
        }
        return true;
    }

    bool failed() { return !failure_text().empty(); }
    std::string failure_text()
    {
        std::lock_guard guard(mutex);
        return failure;
    }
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

    // The connection and the objects it announces (pipewire_capture.cpp).
    Result<> connect();
    // Following the graph and keeping our links (pipewire_capture_links.cpp).
    Result<> watch_registry();
    void bind_output_stream(uint32_t id);
    void forget(uint32_t id);
    void update_links();
    // Our capture stream and its cycles (pipewire_capture_stream.cpp).
    Result<> open_stream(const std::string& stream_name);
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
    bool has_audio_output = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

    // Shared with the data thread and the capture thread.
    std::mutex mutex;
    ChunkQueue queue{queued_chunks};
    std::string failure;
};

}  // namespace vastrel::audio
