#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

namespace vastrel::audio {

// The names of the sound server's input devices (monitors left out, in the server's
// order), kept up to date through one long-lived connection that the server tells of
// every source that comes, goes or changes. Reading the names never waits on the
// server: a server that does not answer leaves the last list in place, a server that
// is gone empties it, and the watch connects again, every two seconds, until one is
// back. Never starts a server of its own.
//
// Threads: the context, its requests and the reconnect timer belong to the main loop's
// thread (set up and torn down under the loop's lock). The list is the one value
// shared with readers, behind `names_lock_`, held only for a copy or a swap.
class PulseSourceWatch {
public:
    explicit PulseSourceWatch(std::string client_name);
    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

    std::vector<std::string> microphone_names() const;

private:
    static void on_state(pa_context* context, void* self);
    static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void on_reconnect_time(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    // Main loop thread (or under its lock) only.
    void connect();
    void drop_context();
    void request_list();
    void publish(std::vector<std::string> names);

    const std::string client_name_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    // A listing is in flight; `listing_stale_` asks for another once it ends, because a
    // change came in while it ran.
    bool listing_ = false;
    bool listing_stale_ = false;
    std::vector<std::string> listed_;

    mutable std::mutex names_lock_;
    std::vector<std::string> names_;
};

}  // namespace vastrel::audio
