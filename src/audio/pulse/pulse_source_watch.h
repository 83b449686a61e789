#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "audio/program_filter.h"

namespace vastrel::audio {

// The names of the sound server's input devices (monitors left out, in the server's
// order) and of the programs playing now, kept up to date through one long-lived
// connection that the server tells of every source and playback stream that comes,
// goes or changes. Reading never waits on the server: a server that does not answer
// leaves the last lists in place, a server that is gone empties them, and the watch
// connects again, every two seconds, until one is back. Never starts a server of its
// own.
//
// Threads: the context, its requests and the reconnect timer belong to the main loop's
// thread (set up and torn down under the loop's lock). The lists are the values
// shared with readers, behind `names_lock_`, held only for a copy or a swap.
class PulseSourceWatch {
public:
    explicit PulseSourceWatch(std::string client_name);
    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

    std::vector<std::string> microphone_names() const;
    // Each program that plays now (ours left out) once, by the names it plays under,
    // sorted by the name the desktop shows.
    std::vector<ProgramNames> playing_programs() const;

private:
    // One kind of list: a listing is in flight; `stale` asks for another once it ends,
    // because a change came in while it ran.
    template <typename Item>
    struct Listing {
        bool running = false;
        bool stale = false;
        std::vector<Item> items;
    };

    static void on_state(pa_context* context, void* self);
    static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void on_reconnect_time(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    // Main loop thread (or under its lock) only.
    void connect();
    void drop_context();
    // Starts a listing with `start` unless one runs; a running one is asked for again.
    template <typename Item, typename Start>
    void request(Listing<Item>& listing, Start start);
    void request_list();
    void request_programs();
    void publish(std::vector<std::string> names);
    void publish_programs(std::vector<ProgramNames> programs);

    const std::string client_name_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    Listing<std::string> sources_;
    Listing<ProgramNames> sink_inputs_;

    mutable std::mutex names_lock_;
    std::vector<std::string> names_;
    std::vector<ProgramNames> programs_;
};

}  // namespace vastrel::audio
