#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pulse/pulseaudio.h>

#include "core/error.h"

namespace vastrel::audio {

struct PulseServerInfo {
    std::string default_sink;
    std::string default_source;
};

struct PulseSourceInfo {
    std::string name;
    std::string description;
    bool is_monitor = false;
};

struct PulseSinkInfo {
    std::string description;
    std::string monitor_source;
};

// How long any call waits for the sound server. A healthy server answers within
// milliseconds; a stopped or hung one would otherwise hold the calling thread, and with
// it whoever stops that thread, for as long as it hangs.
inline constexpr std::chrono::seconds server_answer_timeout{3};

// One client connection to the sound server: a threaded main loop and its context.
// Queries block the calling thread until the server answers, the connection breaks or
// server_answer_timeout has passed. The main loop's own thread only runs callbacks,
// which store results and signal.
class PulseConnection {
public:
    // Never starts a server of its own: a missing server is an error.
    static Result<std::unique_ptr<PulseConnection>> connect(std::string_view client_name);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    Result<PulseServerInfo> server_info();
    Result<std::vector<PulseSourceInfo>> sources();
    Result<PulseSourceInfo> source(const std::string& name);
    Result<PulseSinkInfo> sink(const std::string& name);

    // Holds the main loop's lock: needed around every call into the context or its streams.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection) : mainloop_(connection.mainloop_)
        {
            pa_threaded_mainloop_lock(mainloop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    pa_context* context() { return context_; }

    // With the lock held: sleeps on the main loop's signal until done() holds.
    // Fails when the connection breaks first or the server does not answer in time;
    // the caller then cancels what it asked, so no late answer reaches its state.
    template <typename Done>
    Result<> wait(Done done)
    {
        const AnswerTimer timer(*this);
        while (!done()) {
            if (auto alive = check_alive(); !alive) {
                return alive;
            }
            if (timer.expired()) {
                return fail("the sound server did not answer within {} s", server_answer_timeout.count());
            }
            pa_threaded_mainloop_wait(mainloop_);
        }
        return {};
    }

    // With the lock held: ok while the connection is up, else the server's reason.
    Result<> check_alive();
    // The server's text for the context's last error.
    std::string last_error();
    // For callbacks run on the main loop's thread: wakes every waiting caller.
    static void signal(void* connection);

private:
    // Wakes the waiting caller once server_answer_timeout has passed; under the lock only.
    class AnswerTimer {
    public:
        explicit AnswerTimer(PulseConnection& connection);
        ~AnswerTimer();
        AnswerTimer(const AnswerTimer&) = delete;
        AnswerTimer& operator=(const AnswerTimer&) = delete;
        bool expired() const;

    private:
        PulseConnection& connection_;
        pa_usec_t deadline_usec_;
        pa_time_event* event_;
    };

    PulseConnection() = default;
    Result<> finish(pa_operation* operation, std::string_view what);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace vastrel::audio
