#include "video/wayland/pipewire_screen_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <pipewire/pipewire.h>

#include "notify/log.h"
#include "video/frame_slot.h"
#include "video/picture_copy.h"
#include "video/wayland/picture_pool.h"
#include "video/wayland/pipewire_buffer_lease.h"
#include "video/wayland/pipewire_node_watch.h"
#include "video/wayland/pipewire_screen_format.h"
#include "video/wayland/pipewire_stream_cursor.h"

namespace vastrel::video {
namespace {

void init_pipewire_once()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Threads: `open_pipewire_screen_stream` builds it and waits (with the loop's lock)
// for the first format; after that only the loop thread touches the stream and the
// pictures. The slot is shared with latest_frame; the flags and counters are atomics.
class PipeWireScreenStream final : public CaptureSource {
public:
    explicit PipeWireScreenStream(PortalScreenCast portal) : portal_(std::move(portal)) {}
    ~PipeWireScreenStream() override;

    Result<> connect(uint32_t fps);
    Result<> wait_for_format(std::stop_token stop, std::chrono::milliseconds timeout);

    CapturedFramePtr latest_frame() const override { return slot_.latest(); }
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const override
    {
        slot_.wait_for_other_than(seen, deadline_ticks);
    }
    bool closed() const override { return closed_.load() || portal_.session_closed(); }
    bool size_changed() const override { return size_changed_.load(); }
    int32_t width() const override { return width_.load(); }
    int32_t height() const override { return height_.load(); }
    uint64_t grab_count() const override { return pictures_.load(std::memory_order_relaxed); }

private:
    static void on_state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void on_param_changed(void* data, uint32_t id, const spa_pod* param);
    static void on_process(void* data);
    static void on_add_buffer(void* data, pw_buffer* buffer);
    static void on_remove_buffer(void* data, pw_buffer* buffer);
    static void on_core_error(void* data, uint32_t id, int seq, int res, const char* message);

    void take_format(const spa_pod* param);
    void take_buffers();
    void publish_picture();
    void mark_closed(std::string_view why);

    PortalScreenCast portal_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<PipeWireNodeWatch> node_watch_;
    spa_hook core_listener_{};
    spa_hook stream_listener_{};
    pw_core_events core_events_{};
    pw_stream_events stream_events_{};
    bool metadata_cursor_ = false;

    // Loop thread only (or the opening thread with the lock held).
    bool format_known_ = false;
    PixelOrder order_ = PixelOrder::bgrx;
    std::shared_ptr<PicturePool> pool_;
    std::vector<std::shared_ptr<StreamBuffer>> buffers_;
    std::shared_ptr<BufferReturns> returns_;  // the loop's; made with the stream
    std::vector<uint8_t> clean_picture_;  // the last picture without the pointer, metadata cursors only
    bool have_picture_ = false;
    StreamCursor cursor_;

    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> size_changed_{false};
    std::atomic<uint64_t> pictures_{0};
    FrameSlot slot_;
};

PipeWireScreenStream::~PipeWireScreenStream()
{
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    if (returns_ != nullptr) {
        returns_->close();
    }
    if (stream_ != nullptr) {
        // Our own end is no loss to report.
        spa_hook_remove(&stream_listener_);
        pw_stream_destroy(stream_);
    }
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

void PipeWireScreenStream::mark_closed(std::string_view why)
{
    if (!closed_.exchange(true)) {
        log::info(log::video, "the shared screen's stream ended: {}", why);
    }
    pw_thread_loop_signal(loop_, false);
}

void PipeWireScreenStream::on_core_error(void* data, uint32_t id, int, int res, const char* message)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    if (id == PW_ID_CORE) {
        self->mark_closed(fmt::format("PipeWire: {} ({})", message ? message : "", std::strerror(-res)));
    }
}

void PipeWireScreenStream::on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        self->mark_closed(error != nullptr ? error : "stream error");
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
        self->mark_closed("the stream was disconnected");
    }
}

void PipeWireScreenStream::on_param_changed(void* data, uint32_t id, const spa_pod* param)
{
    if (id == SPA_PARAM_Format && param != nullptr) {
        static_cast<PipeWireScreenStream*>(data)->take_format(param);
    }
}

void PipeWireScreenStream::take_format(const spa_pod* param)
{
    const std::optional<ScreenFormat> format = parse_screen_format(param);
    if (!format) {
        return;
    }
    const auto order = pixel_order(format->format);
    const int32_t width = format->width;
    const int32_t height = format->height;
    if (!order || width < 2 || height < 2) {
        mark_closed(fmt::format("unusable picture format {} {}x{}", format->format, width, height));
        return;
    }
    if (format_known_) {
        if (width != width_.load() || height != height_.load()) {
            log::info(log::video, "the shared screen is now {}x{}", width, height);
            size_changed_ = true;
        }
        order_ = *order;
        return;
    }
    order_ = *order;
    width_ = width;
    height_ = height;
    pool_ = std::make_shared<PicturePool>(width, height);
    format_known_ = true;

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    std::vector<const spa_pod*> params = buffer_params(builder, metadata_cursor_);
    pw_stream_update_params(stream_, params.data(), static_cast<uint32_t>(params.size()));
    log::info(log::video, "the shared screen streams {}x{} pictures", width, height);
    pw_thread_loop_signal(loop_, false);
}

void PipeWireScreenStream::on_process(void* data) { static_cast<PipeWireScreenStream*>(data)->take_buffers(); }

void PipeWireScreenStream::take_buffers()
{
    if (!format_known_ || size_changed_.load()) {
        while (pw_buffer* drop = pw_stream_dequeue_buffer(stream_)) {
            pw_stream_queue_buffer(stream_, drop);
        }
        return;
    }
    // Only the newest picture counts; older ones still queued are passed over. A
    // picture that needs neither a copy nor a pointer drawn in is lent out as it is.
    bool changed = false;
    StreamBuffer* newest = nullptr;
    uint32_t newest_offset = 0;
    int32_t newest_stride = 0;
    while (pw_buffer* queued = pw_stream_dequeue_buffer(stream_)) {
        const spa_buffer& buffer = *queued->buffer;
        if (metadata_cursor_ && cursor_.read(buffer)) {
            changed = true;
        }
        auto* stored = static_cast<StreamBuffer*>(queued->user_data);
        const spa_chunk* chunk = buffer.n_datas > 0 ? buffer.datas[0].chunk : nullptr;
        const int32_t width = width_.load();
        const int32_t height = height_.load();
        const bool has_picture = stored != nullptr && stored->data() != nullptr && chunk != nullptr &&
                                 chunk->size > 0 && (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
        if (has_picture) {
            const int32_t stride = chunk->stride != 0 ? chunk->stride : width * 4;
            const size_t needed = static_cast<size_t>(stride) * (height - 1) + static_cast<size_t>(width) * 4;
            if (stride >= width * 4 && chunk->offset + needed <= stored->size()) {
                if (!metadata_cursor_ && order_ == PixelOrder::bgrx && stored->mapped_here()) {
                    if (newest != nullptr) {
                        pw_stream_queue_buffer(stream_, newest->buffer);
                    }
                    newest = stored;
                    newest_offset = chunk->offset;
                    newest_stride = stride;
                    continue;
                }
                if (clean_picture_.empty()) {
                    clean_picture_.resize(static_cast<size_t>(width) * height * 4);
                }
                copy_to_bgrx(stored->data() + chunk->offset, stride, order_, width, height, clean_picture_.data());
                have_picture_ = true;
                changed = true;
            }
        }
        pw_stream_queue_buffer(stream_, queued);
    }
    if (newest != nullptr) {
        // The previous frame is released outside the slot's lock.
        CapturedFramePtr previous = slot_.put(
            returns_->lease(newest->shared_from_this(), newest_offset, width_.load(), height_.load(), newest_stride));
        pictures_.fetch_add(1, std::memory_order_relaxed);
    } else if (changed && have_picture_) {
        publish_picture();
    }
}

void PipeWireScreenStream::on_add_buffer(void* data, pw_buffer* buffer)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    buffer->user_data = self->buffers_.emplace_back(std::make_shared<StreamBuffer>(buffer)).get();
}

void PipeWireScreenStream::on_remove_buffer(void* data, pw_buffer* buffer)
{
    auto* self = static_cast<PipeWireScreenStream*>(data);
    auto* stored = static_cast<StreamBuffer*>(buffer->user_data);
    self->returns_->remove(*stored);
    std::erase_if(self->buffers_, [stored](const auto& kept) { return kept.get() == stored; });
}

void PipeWireScreenStream::publish_picture()
{
    PicturePool::Buffer* buffer = pool_->acquire();
    if (buffer == nullptr) {
        return;  // cannot happen while the slot and the video loop hold one each at most
    }
    std::memcpy(buffer->pixels.data(), clean_picture_.data(), clean_picture_.size());
    if (metadata_cursor_) {
        const CapturedFrame& frame = buffer->frame;
        cursor_.draw_onto(buffer->pixels.data(), frame.width, frame.height, frame.stride_bytes);
    }
    // The previous frame is released outside the slot's lock.
    CapturedFramePtr previous = slot_.put(pool_->publish(*buffer));
    pictures_.fetch_add(1, std::memory_order_relaxed);
}

Result<> PipeWireScreenStream::connect(uint32_t fps)
{
    init_pipewire_once();
    metadata_cursor_ = portal_.cursor_mode() == PortalCursor::metadata;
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
        core_, portal_.node_id(), [this] { mark_closed("the shared screen's node was removed"); });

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!format_known_ && !closed_.load() && !stop.stop_requested() &&
           std::chrono::steady_clock::now() < deadline) {
        // Short waits: a stop request does not signal the loop.
        timespec until{};
        pw_thread_loop_get_time(loop_, &until, 50'000'000);
        pw_thread_loop_timed_wait_full(loop_, &until);
    }
    const bool known = format_known_;
    pw_thread_loop_unlock(loop_);
    if (known) {
        return {};
    }
    if (closed_.load()) {
        return fail("the shared screen's stream ended before its first picture");
    }
    if (stop.stop_requested()) {
        return fail("stopped");
    }
    return fail("the shared screen's stream named no picture format within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

}  // namespace

Result<ScreenCapture> open_pipewire_screen_stream(PortalScreenCast portal, uint32_t fps, std::stop_token stop,
                                                  std::chrono::milliseconds format_timeout)
{
    if (fps == 0) {
        return fail("invalid frame rate 0");
    }
    auto stream = std::make_unique<PipeWireScreenStream>(std::move(portal));
    if (auto connected = stream->connect(fps); !connected) {
        return std::unexpected(std::move(connected).error());
    }
    if (auto format = stream->wait_for_format(stop, format_timeout); !format) {
        return std::unexpected(std::move(format).error());
    }
    return ScreenCapture(std::move(stream));
}

}  // namespace vastrel::video
