/*
 * Opens the screen or window shared through the portal as a PipeWire stream and waits until its
 * picture size is known. Setup runs on the caller's thread under the loop's lock, while events
 * arrive on the loop's own thread and update the shared state. Core errors, stream states and the
 * node's removal all lead to stream_ended, which either treats a window as lost or marks the
 * capture closed and wakes a waiting caller. Teardown stops the loop first and destroys it last.
 */
#include "video/wayland/pipewire_screen_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "notify/log.h"
#include "video/wayland/pipewire_screen_format.h"
#include "video/wayland/pipewire_screen_stream_source.h"

namespace vastrel::video {
namespace {

void init_pipewire_once()
{
    // Several captures may be opened in one process, also from different threads, but the library
    // is set up here once.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

PipeWireScreenStream::~PipeWireScreenStream()
{
    // Stopping joins the loop's thread, so no callback runs during the steps below. It must be
    // called without the loop's lock held. The null checks let a setup that failed halfway be torn
    // down by the same path.
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    // The returns hold plain pointers to the loop and stream, and frames still out may be released
    // at any time, so they are cut off before either is destroyed.
    if (returns_ != nullptr) {
        returns_->close();
    }
    if (stream_ != nullptr) {
        // Our own end is no loss to report.
        spa_hook_remove(&stream_listener_);
        pw_stream_destroy(stream_);
    }
    // Its registry proxy belongs to the core's connection and has to go before the core is
    // disconnected.
    node_watch_.reset();
    if (core_ != nullptr) {
        spa_hook_remove(&core_listener_);
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

void PipeWireScreenStream::stream_ended(std::string_view why)
{
    // A shared window's cast ends when the window closes (the core reports an error as
    // well, after the node's removal): the recording goes on without it.
    if (window_ && pictures_.load() > 0) {
        lose_window(why);
        return;
    }
    mark_closed(why);
}

void PipeWireScreenStream::mark_closed(std::string_view why)
{
    // One end is often reported several ways, for instance by the node's removal and then a core
    // error. The exchange lets only the first reason into the log.
    if (!closed_.exchange(true)) {
        log::info(log::video, "the shared screen's stream ended: {}", why);
    }
    // Wakes wait_for_format, which would otherwise notice the end only when its current wait runs
    // out.
    pw_thread_loop_signal(loop_, false);
}

void PipeWireScreenStream::on_core_error(void* data, uint32_t id, int, int res, const char* message)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    // Errors on other objects are ignored here; the stream reports its own through
    // on_state_changed. `res` is a negative errno value, hence the sign change for strerror.
    if (id == PW_ID_CORE) {
        self->stream_ended(fmt::format("PipeWire: {} ({})", message ? message : "", std::strerror(-res)));
    }
}

void PipeWireScreenStream::on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        self->stream_ended(error != nullptr ? error : "stream error");
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
        self->stream_ended("the stream was disconnected");
    }
}

void PipeWireScreenStream::on_param_changed(void* data, uint32_t id, const spa_pod* param)
{
    // A null param means the format was cleared, as happens before a renegotiation, and leaves
    // nothing to parse.
    if (id == SPA_PARAM_Format && param != nullptr) {
        static_cast<PipeWireScreenStream*>(data)->take_format(param);
    }
}

void PipeWireScreenStream::on_add_buffer(void* data, pw_buffer* buffer)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    // user_data is a plain pointer to the shared object; buffers_ holds the owning reference until
    // on_remove_buffer.
    buffer->user_data = self->buffers_.emplace_back(std::make_shared<StreamBuffer>(buffer)).get();
}

void PipeWireScreenStream::on_remove_buffer(void* data, pw_buffer* buffer)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    auto* stored = static_cast<StreamBuffer*>(buffer->user_data);
    // Marked before the erase, which may drop the last reference and free the object. If a picture
    // is still lent out, its lease keeps the object alive and finds the mark on release.
    self->returns_->remove(*stored);
    std::erase_if(self->buffers_, [stored](const auto& kept) { return kept.get() == stored; });
}

Result<> PipeWireScreenStream::connect(uint32_t fps)
{
    init_pipewire_once();
    metadata_cursor_ = portal_.cursor_mode() == PortalCursor::metadata;
    window_ = portal_.source() == ShareSource::window;
    // The descriptor is ours from here until pw_context_connect_fd takes it, so each earlier
    // failure has to close it.
    const int fd = portal_.take_pipewire_fd();
    loop_ = pw_thread_loop_new("video capture", nullptr);
    if (loop_ == nullptr) {
        close(fd);
        return fail("PipeWire thread: {}", std::strerror(errno));
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) {
        close(fd);
        return fail("PipeWire context: {}", std::strerror(errno));
    }
    if (pw_thread_loop_start(loop_) < 0) {
        close(fd);
        return fail("PipeWire thread could not start");
    }
    // The loop's thread is already running, so objects are made and listeners added under its
    // lock. The guard releases it on every return, including the failures, after which the
    // destructor can stop the loop.
    pw_thread_loop_lock(loop_);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{loop_};

    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor, also on failure
    if (core_ == nullptr) {
        return fail("connect to PipeWire through the portal: {}", std::strerror(errno));
    }
    core_events_.version = PW_VERSION_CORE_EVENTS;
    core_events_.error = on_core_error;
    pw_core_add_listener(core_, &core_listener_, &core_events_, this);
    node_watch_ = std::make_unique<PipeWireNodeWatch>(
        core_, portal_.node_id(), [this] { stream_ended("the shared screen's node was removed"); });

    stream_ = pw_stream_new(core_, "vastrel screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream_ == nullptr) {
        return fail("create a PipeWire video stream: {}", std::strerror(errno));
    }
    stream_events_.version = PW_VERSION_STREAM_EVENTS;
    stream_events_.state_changed = on_state_changed;
    stream_events_.param_changed = on_param_changed;
    stream_events_.process = on_process;
    stream_events_.add_buffer = on_add_buffer;
    stream_events_.remove_buffer = on_remove_buffer;
    pw_stream_add_listener(stream_, &stream_listener_, &stream_events_, this);
    // Made before the stream connects, since on_remove_buffer uses it without a null check.
    returns_ = std::make_shared<BufferReturns>(pw_thread_loop_get_loop(loop_), stream_);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* format = offered_formats(builder, fps);
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, portal_.node_id(),
        // Memfd buffers are mapped here, so that a picture lent out outlives a renegotiation.
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT),
        &format, 1);
    if (connected < 0) {
        return fail("connect to the shared screen's stream (node {}): {}", portal_.node_id(),
                    std::strerror(-connected));
    }
    return {};
}

Result<> PipeWireScreenStream::wait_for_format(std::stop_token stop, std::chrono::milliseconds timeout)
{
    pw_thread_loop_lock(loop_);
    // A steady clock keeps the timeout unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A window's size is known with its first picture.
    const auto known = [this] { return format_known_ && (!window_ || pictures_.load() > 0); };
    while (!known() && !closed_.load() && !stop.stop_requested() &&
           std::chrono::steady_clock::now() < deadline) {
        // Short waits: a stop request does not signal the loop.
        timespec until{};
        // 50,000,000 ns is 50 ms, about the longest a stop request goes unnoticed. The wait gives
        // up the lock, which lets the callbacks that set the format run.
        pw_thread_loop_get_time(loop_, &until, 50'000'000);
        pw_thread_loop_timed_wait_full(loop_, &until);
    }
    // Read once more under the lock. A format that is known wins over a close, a stop or a timeout
    // that came at the same moment.
    const bool ready = known();
    pw_thread_loop_unlock(loop_);
    if (ready) {
        return {};
    }
    if (closed_.load()) {
        return fail("the shared screen's stream ended before its first picture");
    }
    if (stop.stop_requested()) {
        return fail("stopped");
    }
    // The seconds are cut to whole ones: a timeout of 1500 ms is reported as 1 s.
    return fail("the shared screen's stream named no picture format within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

Result<ScreenCapture> open_pipewire_screen_stream(PortalScreenCast portal, uint32_t fps, std::stop_token stop,
                                                  std::chrono::milliseconds format_timeout)
{
    // Rejected before connecting, because the rate range offered to the compositor runs from 1 to
    // `fps`.
    if (fps == 0) {
        return fail("invalid frame rate 0");
    }
    auto stream = std::make_unique<PipeWireScreenStream>(std::move(portal));
    // On a failure here or below, the unique_ptr tears down whatever part of the setup exists.
    if (auto connected = stream->connect(fps); !connected) {
        return std::unexpected(std::move(connected).error());
    }
    if (auto format = stream->wait_for_format(stop, format_timeout); !format) {
        return std::unexpected(std::move(format).error());
    }
    return ScreenCapture(std::move(stream));
}

}  // namespace vastrel::video
