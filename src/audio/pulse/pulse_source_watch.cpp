/*
 * Keeps lists of the input devices and the playing programs current over one PulseAudio connection
 * that lives as long as the object. When the context becomes ready, on_state subscribes to changes
 * and asks for both lists; each later event asks for the list it concerns again. The list
 * callbacks gather entries in a Listing and publish them whole under names_lock_, so a reader
 * never sees half a list. When the context fails, both lists are emptied and a timer starts the
 * next connection attempt. names_lock_ is taken inside the main loop's lock, and readers take it
 * alone, so the two cannot deadlock.
 */
#include "audio/pulse/pulse_source_watch.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "audio/device_match.h"
#include "audio/pulse/pulse_devices.h"

namespace vastrel::audio {
namespace {

constexpr pa_usec_t reconnect_delay_us = 2 * PA_USEC_PER_SEC;

PulseSourceWatch& watch_of(void* self) { return *static_cast<PulseSourceWatch*>(self); }

std::string property(const pa_proplist* properties, const char* key)
{
    const char* value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : "";
}

// Our own streams (the confirmation sound) are never among the programs to choose.
bool is_ours(const pa_proplist* properties)
{
    // A missing property gives an empty string, which from_chars rejects. The end check rejects a
    // number with a tail, such as "12a", so only a complete number is compared with our pid.
    const std::string pid = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
    long long value = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    return error == std::errc() && end == pid.data() + pid.size() && value == getpid();
}

}  // namespace

PulseSourceWatch::PulseSourceWatch(std::string client_name) : client_name_(std::move(client_name))
{
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        return;
    }
    // Named before it starts: naming a running loop renames the calling thread instead.
    pa_threaded_mainloop_set_name(mainloop_, "pulse sources");
    // The context is set up under the lock although the loop has not started, which keeps the one
    // rule for all its uses.
    pa_threaded_mainloop_lock(mainloop_);
    connect();
    pa_threaded_mainloop_unlock(mainloop_);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_threaded_mainloop_lock(mainloop_);
        drop_context();
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
        // Marks the watch as inert: the lists stay empty and the destructor has nothing left to
        // do.
        mainloop_ = nullptr;
    }
}

PulseSourceWatch::~PulseSourceWatch()
{
    if (mainloop_ == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop_);
    // Dropped before the timer is freed; drop_context clears the callbacks, so the disconnect
    // cannot reach on_state and arm a new timer.
    drop_context();
    if (reconnect_ != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(reconnect_);
        reconnect_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    // Waits for the loop's thread to end, so it must come after the unlock.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

std::vector<std::string> PulseSourceWatch::microphone_names() const
{
    std::lock_guard guard(names_lock_);
    return names_;
}

std::vector<ProgramNames> PulseSourceWatch::playing_programs() const
{
    std::lock_guard guard(names_lock_);
    return programs_;
}

void PulseSourceWatch::connect()
{
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), client_name_.c_str());
    if (context_ == nullptr) {
        return;
    }
    pa_context_set_state_callback(context_, on_state, this);
    pa_context_set_subscribe_callback(context_, on_event, this);
    // A failure reported through the state callback has dropped the context already.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_ != nullptr) {
        // A context that never began to connect is not in a good state, so on_state treats it as
        // gone: it drops the context and arms the retry.
        on_state(context_, this);
    }
}

void PulseSourceWatch::drop_context()
{
    if (context_ == nullptr) {
        return;
    }
    // Without this the disconnect would call on_state, which would come back here for the same
    // context.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    // A listing cut off by the disconnect gets no end callback. Left as running, it would make
    // request() on the next connection only mark it stale, and no list would ever arrive.
    sources_ = {};
    sink_inputs_ = {};
}

void PulseSourceWatch::on_state(pa_context* context, void* self)
{
    PulseSourceWatch& watch = watch_of(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                               PA_SUBSCRIPTION_MASK_SINK_INPUT);
        // Subscribing comes before the first listings, so a change made while they run still
        // brings an event. The unref below only gives up our reference; the request goes on.
        pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr);
        if (subscribed != nullptr) {
            pa_operation_unref(subscribed);
        }
        watch.request_list();
        watch.request_programs();
        return;
    }
    // Still on the way to ready, so there is nothing to do yet.
    if (PA_CONTEXT_IS_GOOD(state)) {
        return;
    }
    // Gone (or never there): no devices until a server answers again.
    watch.drop_context();
    watch.publish({});
    watch.publish_programs({});
    // At most one timer is pending. It fires once, 2,000,000 microseconds from now.
    if (watch.reconnect_ == nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(watch.mainloop_);
        struct timeval when {};
        pa_timeval_add(pa_gettimeofday(&when), reconnect_delay_us);
        watch.reconnect_ = api->time_new(api, &when, on_reconnect_time, self);
    }
}

void PulseSourceWatch::on_reconnect_time(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                         void* self)
{
    PulseSourceWatch& watch = watch_of(self);
    api->time_free(event);
    // Has to be null before connect(), which may fail at once and run on_state; that arms a new
    // timer only when none is set, and otherwise the retries would stop here.
    watch.reconnect_ = nullptr;
    watch.connect();
}

void PulseSourceWatch::on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
{
    // The type also carries whether the object is new, changed or removed. The mask strips that,
    // since each case leads to a full new listing.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        watch_of(self).request_list();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        watch_of(self).request_programs();
    }
}

template <typename Item, typename Start>
void PulseSourceWatch::request(Listing<Item>& listing, Start start)
{
    // A request made too early can be dropped, because on_state asks for both lists once the
    // context is ready.
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        return;
    }
    // Many changes during one listing cost one more listing: three events set stale three times,
    // and the end callback asks again once.
    if (listing.running) {
        listing.stale = true;
        return;
    }
    pa_operation* operation = start();
    if (operation == nullptr) {
        return;
    }
    pa_operation_unref(operation);
    listing.running = true;
    // A failed listing leaves its partial entries behind; they must not mix with the new ones.
    listing.items.clear();
}

void PulseSourceWatch::request_list()
{
    request(sources_, [this] { return pa_context_get_source_info_list(context_, on_source, this); });
}

void PulseSourceWatch::request_programs()
{
    request(sink_inputs_, [this] { return pa_context_get_sink_input_info_list(context_, on_sink_input, this); });
}

void PulseSourceWatch::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self)
{
    PulseSourceWatch& watch = watch_of(self);
    auto& listing = watch.sink_inputs_;
    if (eol == 0 && info != nullptr) {
        ProgramNames program{property(info->proplist, PA_PROP_APPLICATION_NAME),
                             property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)};
        const bool named = !shown_name(program).empty();
        // A program with several streams appears once. Both names have to match, so the same
        // application name with another binary is a separate entry.
        if (named && !is_ours(info->proplist) && std::ranges::find(listing.items, program) == listing.items.end()) {
            listing.items.push_back(std::move(program));
        }
        return;
    }
    // Cleared before the request below, which would otherwise only mark the listing stale again.
    listing.running = false;
    if (eol > 0) {
        // By name, as a user looks for them; the server's order is that of the streams.
        std::ranges::sort(listing.items, {},
                          [](const ProgramNames& program) { return lower_case(shown_name(program)); });
        // Published even when stale is set; the follow-up listing then replaces it. After an error
        // (eol < 0) the last published list stays.
        watch.publish_programs(std::exchange(listing.items, {}));
    }
    if (std::exchange(listing.stale, false)) {
        watch.request_programs();
    }
}

void PulseSourceWatch::on_source(pa_context*, const pa_source_info* info, int eol, void* self)
{
    PulseSourceWatch& watch = watch_of(self);
    if (eol == 0 && info != nullptr) {
        // Only a source that monitors no sink is an input. Unlike programs, inputs with equal
        // names are all kept.
        if (info->monitor_of_sink == PA_INVALID_INDEX) {
            const bool named = info->description != nullptr && *info->description != '\0';
            watch.sources_.items.emplace_back(named ? info->description : unnamed_device);
        }
        return;
    }
    watch.sources_.running = false;
    // A failed listing (eol < 0) changes nothing: the next change asks again.
    if (eol > 0) {
        watch.publish(std::exchange(watch.sources_.items, {}));
    }
    if (std::exchange(watch.sources_.stale, false)) {
        watch.request_list();
    }
}

void PulseSourceWatch::publish(std::vector<std::string> names)
{
    std::lock_guard guard(names_lock_);
    names_ = std::move(names);
}

void PulseSourceWatch::publish_programs(std::vector<ProgramNames> programs)
{
    std::lock_guard guard(names_lock_);
    programs_ = std::move(programs);
}

}  // namespace vastrel::audio
