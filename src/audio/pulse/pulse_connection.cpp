/*
 * Opens a client connection to the PulseAudio server and turns its asynchronous queries into
 * blocking calls. Each query takes the main loop's lock, starts an operation with a result holder
 * on its own stack and sleeps in finish() until a callback on the loop's thread signals. The
 * callbacks copy the server's strings, which are valid only while the callback runs. The holder
 * may go out of scope afterwards because finish() returns only once the operation has ended or
 * been cancelled.
 */
#include "audio/pulse/pulse_connection.h"

#include <optional>

namespace vastrel::audio {
namespace {

std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Result holders for the info callbacks; `connection` is signalled when the list ends.
struct ServerQuery {
    PulseConnection* connection;
    // Stays empty when the server reports a failure; server_info() turns that into an error.
    std::optional<PulseServerInfo> info;
};

struct SourceQuery {
    PulseConnection* connection;
    std::vector<PulseSourceInfo> sources;
    bool done = false;
};

struct SinkQuery {
    PulseConnection* connection;
    std::optional<PulseSinkInfo> sink;
    bool done = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<ServerQuery*>(userdata);
    if (info != nullptr) {
        query->info = PulseServerInfo{text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)};
    }
    PulseConnection::signal(query->connection);
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<SourceQuery*>(userdata);
    // eol is 0 for an entry, positive at the end of the list and negative on an error; the last
    // two bring no entry.
    if (eol == 0 && info != nullptr) {
        // A source that monitors no sink carries PA_INVALID_INDEX, so any other value marks a
        // monitor.
        query->sources.push_back(PulseSourceInfo{text_or_empty(info->name), text_or_empty(info->description),
                                                 info->monitor_of_sink != PA_INVALID_INDEX});
    } else {
        query->done = true;
    }
    PulseConnection::signal(query->connection);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<SinkQuery*>(userdata);
    if (eol == 0 && info != nullptr) {
        query->sink = PulseSinkInfo{text_or_empty(info->description), text_or_empty(info->monitor_source_name)};
    } else {
        query->done = true;
    }
    PulseConnection::signal(query->connection);
}

void on_context_state(pa_context*, void* userdata) { PulseConnection::signal(userdata); }

void on_answer_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* connection)
{
    PulseConnection::signal(connection);
}

}  // namespace

// The deadline is in microseconds on pa_rtclock_now's clock: 3 s add 3,000,000 to now. The event
// is there to end the sleep in wait() when the server stays silent; expired() then decides by the
// clock, not by whether the event fired. event_ reads deadline_usec_, so it has to stay declared
// after it.
PulseConnection::AnswerTimer::AnswerTimer(PulseConnection& connection)
    : connection_(connection),
      deadline_usec_(pa_rtclock_now() +
                     static_cast<pa_usec_t>(std::chrono::microseconds(server_answer_timeout).count())),
      event_(pa_context_rttime_new(connection.context_, deadline_usec_, on_answer_timeout, &connection))
{
}

PulseConnection::AnswerTimer::~AnswerTimer()
{
    if (event_ != nullptr) {
        pa_threaded_mainloop_get_api(connection_.mainloop_)->time_free(event_);
    }
}

bool PulseConnection::AnswerTimer::expired() const { return pa_rtclock_now() >= deadline_usec_; }

// Callbacks run with the loop's lock held, so a woken caller resumes only when the loop lets go of
// it. The 0 means the loop does not wait for the caller to take note.
void PulseConnection::signal(void* connection)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(connection)->mainloop_, 0);
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(std::string_view client_name)
{
    // From here an early return destroys a half-built object, which is why the destructor checks
    // both pointers for null.
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->mainloop_ = pa_threaded_mainloop_new();
    if (connection->mainloop_ == nullptr) {
        return fail("pa_threaded_mainloop_new failed");
    }
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->mainloop_), std::string(client_name).c_str());
    if (connection->context_ == nullptr) {
        return fail("pa_context_new failed");
    }
    pa_context_set_state_callback(connection->context_, on_context_state, connection.get());
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail("connect to the sound server: {}", connection->last_error());
    }
    // Named before it starts: naming a running loop renames the calling thread instead.
    pa_threaded_mainloop_set_name(connection->mainloop_, "pulse main loop");
    if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
        return fail("pa_threaded_mainloop_start failed");
    }
    // Declared after connection, so a failing return releases the lock before the destructor stops
    // the loop. The context may already be ready by now; wait() tests its condition before it
    // sleeps, so that signal is not missed.
    Lock lock(*connection);
    auto ready = connection->wait([&] { return pa_context_get_state(connection->context_) == PA_CONTEXT_READY; });
    if (!ready) {
        return std::unexpected(std::move(ready.error()).context("connect to the sound server"));
    }
    return connection;
}

PulseConnection::~PulseConnection()
{
    if (context_ != nullptr) {
        {
            Lock lock(*this);
            // Cleared first, so that the state change caused by the disconnect does not call back
            // into an object being destroyed.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    if (mainloop_ != nullptr) {
        // Stopping waits for the loop's thread, which may need the lock to finish, so the scope
        // above has released it by now.
        pa_threaded_mainloop_stop(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
    }
}

Result<> PulseConnection::check_alive()
{
    // Good includes the states on the way to ready, so wait() can use this check while connect()
    // is still under way.
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        return {};
    }
    return fail("{}", last_error());
}

std::string PulseConnection::last_error() { return pa_strerror(pa_context_errno(context_)); }

// Needs the lock held. Takes over the caller's reference to the operation; a null one means the
// request could not be started.
Result<> PulseConnection::finish(pa_operation* operation, std::string_view what)
{
    if (operation == nullptr) {
        return fail("{}: {}", what, last_error());
    }
    // The operation's state ends the wait, not the holder's content, so a signal for one entry of
    // a list only causes another check.
    auto done = wait([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done) {
        // Its callback must not write into the caller's query after the caller has gone.
        pa_operation_cancel(operation);
    }
    // Read before the unref, which may free the operation. A broken connection also cancels its
    // operations, without calling back, and that would otherwise pass for success with an empty
    // result.
    const bool cancelled = pa_operation_get_state(operation) == PA_OPERATION_CANCELLED;
    pa_operation_unref(operation);
    // Tested before cancelled, because a timeout leads to a cancelled operation too and wait()'s
    // error holds the real reason.
    if (!done) {
        return std::unexpected(std::move(done.error()).context(std::string(what)));
    }
    if (cancelled) {
        return fail("{}: {}", what, last_error());
    }
    return {};
}

Result<PulseServerInfo> PulseConnection::server_info()
{
    Lock lock(*this);
    ServerQuery query{this, std::nullopt};
    auto done = finish(pa_context_get_server_info(context_, on_server_info, &query), "query the sound server");
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    if (!query.info) {
        return fail("query the sound server: {}", last_error());
    }
    return std::move(*query.info);
}

Result<std::vector<PulseSourceInfo>> PulseConnection::sources()
{
    Lock lock(*this);
    SourceQuery query{this, {}};
    auto done = finish(pa_context_get_source_info_list(context_, on_source_info, &query), "list the sources");
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return std::move(query.sources);
}

Result<PulseSourceInfo> PulseConnection::source(const std::string& name)
{
    Lock lock(*this);
    SourceQuery query{this, {}};
    auto done = finish(pa_context_get_source_info_by_name(context_, name.c_str(), on_source_info, &query),
                       "query the source");
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    // A query that ends without an entry still passes finish(), so the missing source is caught
    // here.
    if (query.sources.empty()) {
        return fail("no source named \"{}\"", name);
    }
    return std::move(query.sources.front());
}

Result<PulseSinkInfo> PulseConnection::sink(const std::string& name)
{
    Lock lock(*this);
    SinkQuery query{this, std::nullopt};
    auto done =
        finish(pa_context_get_sink_info_by_name(context_, name.c_str(), on_sink_info, &query), "query the sink");
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    if (!query.sink) {
        return fail("no sink named \"{}\"", name);
    }
    return std::move(*query.sink);
}

}  // namespace vastrel::audio
