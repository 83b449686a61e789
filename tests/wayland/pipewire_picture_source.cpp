/*
 * Runs a fake screen on a PipeWire thread loop of its own. The constructor connects a driver
 * stream and starts a timer; a timer tick triggers the stream, and on_process then fills one
 * buffer with a colour or a cursor and queues it. When a format is settled, on_param_changed
 * answers with the buffer layout, after which buffers are added or removed through their
 * callbacks. The public methods change the shared size, colour and cursor under the loop's lock,
 * so the callbacks on the loop's thread see whole changes. connect_to_pipewire stands apart and
 * opens a plain socket to the daemon.
 */
#include "pipewire_picture_source.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

namespace vastrel::test {

struct PipeWirePictureSource::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The listener keeps a pointer to this table, so it lives here and not on the constructor's
    // stack.
    pw_stream_events events{};
    spa_source* timer = nullptr;
    int32_t width = 0;  // under the loop's lock
    int32_t height = 0;
    uint32_t bgrx = 0;
    Memory memory = Memory::own_memfd;
    // Atomic because pictures_sent reads it without taking the loop's lock.
    std::atomic<uint64_t> pictures{0};
    bool cursor_visible = false;
    int32_t cursor_x = 0;
    int32_t cursor_y = 0;

    static constexpr int32_t cursor_side = 16;
    // Header, bitmap header and pixels lie in one block; the pixels take 16 * 16 * 4 = 1024 bytes.
    // on_param_changed asks for this size and write_cursor looks for it, so both must use the same
    // constant.
    static constexpr size_t cursor_meta_size =
        sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + cursor_side * cursor_side * 4;

    // The one format offered: BGRx at the current size.
    const spa_pod* format(spa_pod_builder& builder) const
    {
        // Read from the fields at the time of the call: the caller holds the lock and sets width
        // and height first.
        const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        // A rate of 0/1 declares a variable frame rate; the maximum of 10/1 matches the timer's
        // ten ticks a second.
        const spa_fraction no_rate{0, 1};
        const spa_fraction max_rate{10, 1};
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&no_rate),
            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&max_rate)));
    }

    // Runs when a stream parameter is settled. A null format means the format was cleared, so
    // there is nothing to lay out buffers for.
    static void on_param_changed(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        // Taken from the negotiated format, not from the fields. At 320x240 the stride is 1280
        // bytes and a buffer 307200.
        const int32_t stride = static_cast<int32_t>(info.size.width) * 4;
        uint8_t bytes[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const spa_pod* params[2];
        // One block a buffer, four buffers by preference and two to eight accepted. The data type
        // is a bit mask, hence the shift, and must agree with the allocation flag chosen in the
        // constructor.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * static_cast<int32_t>(info.size.height)), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << (self->memory == Memory::own_memfd ? SPA_DATA_MemFd : SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int32_t>(cursor_meta_size))));
        pw_stream_update_params(self->stream, params, 2);
    }

    // A memfd of the picture's size, mapped, as compositors make them.
    static void on_add_buffer(void* data, pw_buffer* buffer)
    {
        auto* self = static_cast<Impl*>(data);
        if (self->memory != Memory::own_memfd) {
            return;
        }
        // The layout asked for one block, so datas[0] is the whole picture.
        spa_data& plane = buffer->buffer->datas[0];
        const uint32_t size = static_cast<uint32_t>(self->width) * 4 * static_cast<uint32_t>(self->height);
        const int fd = memfd_create("vastrel-test-picture", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) != 0) {
            return;
        }
        void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        plane.type = SPA_DATA_MemFd;
        plane.flags = SPA_DATA_FLAG_READWRITE;
        plane.fd = fd;
        plane.mapoffset = 0;
        plane.maxsize = size;
        // A failed mapping becomes null, which on_process and on_remove_buffer test for; neither
        // knows MAP_FAILED.
        plane.data = pixels != MAP_FAILED ? pixels : nullptr;
    }

    // Undoes on_add_buffer for the source's own memfds; memory from PipeWire is left to PipeWire.
    // The unmapping relies on maxsize still being the mapped length.
    static void on_remove_buffer(void* data, pw_buffer* buffer)
    {
        auto* self = static_cast<Impl*>(data);
        spa_data& plane = buffer->buffer->datas[0];
        if (self->memory != Memory::own_memfd || plane.fd < 0) {
            return;
        }
        if (plane.data != nullptr) {
            munmap(plane.data, plane.maxsize);
        }
        close(static_cast<int>(plane.fd));
        // Marks the plane as released, so the same descriptor is not closed twice.
        plane.fd = -1;
        plane.data = nullptr;
    }

    // Produces one picture for a trigger. With no free buffer the tick is dropped and not counted;
    // a dequeued buffer is handed back by the queue call at the end.
    static void on_process(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) {
            return;
        }
        spa_data& plane = buffer->buffer->datas[0];
        if (self->cursor_visible) {
            self->write_cursor(*buffer->buffer);
            plane.chunk->offset = 0;
            plane.chunk->size = 0;  // the pointer alone
        } else if (plane.data != nullptr) {
            const uint32_t stride = static_cast<uint32_t>(self->width) * 4;
            // After resize the fields can be ahead of the buffers: 640x360 needs 921600 bytes
            // while an old 320x240 buffer holds 307200. The minimum keeps the fill inside the
            // buffer.
            const uint32_t size = std::min(plane.maxsize, stride * static_cast<uint32_t>(self->height));
            auto* pixels = static_cast<uint32_t*>(plane.data);
            // The colour is written as a native 32-bit word: on a little-endian machine 0x00ff0000
            // lies in memory as 00 00 ff 00, which BGRx reads as red.
            std::fill(pixels, pixels + size / 4, self->bgrx);
            plane.chunk->offset = 0;
            plane.chunk->stride = static_cast<int32_t>(stride);
            plane.chunk->size = size;
        }
        pw_stream_queue_buffer(self->stream, buffer);
        self->pictures.fetch_add(1);
    }

    // Fills the cursor metadata in place. Without a large enough cursor block in the buffer it
    // does nothing.
    void write_cursor(spa_buffer& buffer) const
    {
        auto* meta = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, cursor_meta_size));
        if (meta == nullptr) {
            return;
        }
        // SPA takes id 0 to mean that there is no cursor, so a visible one needs another value.
        meta->id = 1;
        meta->position.x = cursor_x;
        meta->position.y = cursor_y;
        // With the hotspot at the corner, the position is the bitmap's top left pixel: at (100,
        // 100) it covers 100 to 115 both ways.
        meta->hotspot.x = 0;
        meta->hotspot.y = 0;
        // This offset counts from the cursor header, while bitmap->offset below counts from the
        // bitmap header.
        meta->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, spa_meta_bitmap);
        bitmap->format = SPA_VIDEO_FORMAT_BGRA;
        bitmap->size = SPA_RECTANGLE(cursor_side, cursor_side);
        bitmap->stride = cursor_side * 4;
        bitmap->offset = sizeof(spa_meta_bitmap);
        auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, uint32_t);
        std::fill(pixels, pixels + cursor_side * cursor_side, 0xffffffffu);
    }

    // Ticks before the stream is streaming, or while it is paused, pass without a picture.
    static void on_timer(void* data, uint64_t)
    {
        auto* self = static_cast<Impl*>(data);
        if (pw_stream_get_state(self->stream, nullptr) == PW_STREAM_STATE_STREAMING) {
            pw_stream_trigger_process(self->stream);
        }
    }
};

PipeWirePictureSource::PipeWirePictureSource(int32_t width, int32_t height, uint32_t bgrx, Memory memory)
    : impl_(new Impl)
{
    pw_init(nullptr, nullptr);
    Impl& self = *impl_;
    self.memory = memory;
    self.width = width;
    self.height = height;
    self.bgrx = bgrx;
    self.loop = pw_thread_loop_new("picture source", nullptr);
    self.context = pw_context_new(pw_thread_loop_get_loop(self.loop), nullptr, 0);
    // Locked before the thread starts, so no callback runs until the stream, its listener and the
    // timer are all in place.
    pw_thread_loop_lock(self.loop);
    pw_thread_loop_start(self.loop);
    self.core = pw_context_connect(self.context, nullptr, 0);
    // Without a daemon the stream stays null, and node_id reports that as 0.
    if (self.core != nullptr) {
        self.stream = pw_stream_new(self.core, "vastrel test pictures",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        self.events.version = PW_VERSION_STREAM_EVENTS;
        self.events.param_changed = &Impl::on_param_changed;
        self.events.process = &Impl::on_process;
        self.events.add_buffer = &Impl::on_add_buffer;
        self.events.remove_buffer = &Impl::on_remove_buffer;
        pw_stream_add_listener(self.stream, &self.listener, &self.events, &self);
        uint8_t bytes[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const spa_pod* format = self.format(builder);
        // A driver, as a compositor's stream is: it says when a picture is there.
        pw_stream_connect(self.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(
                              PW_STREAM_FLAG_DRIVER |
                              (memory == Memory::own_memfd ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_MAP_BUFFERS)),
                          &format, 1);
        self.timer = pw_loop_add_timer(pw_thread_loop_get_loop(self.loop), &Impl::on_timer, &self);
        // First tick after 0.1 s, then one every 0.1 s; the false makes the time relative.
        timespec tenth{0, 100'000'000};
        pw_loop_update_timer(pw_thread_loop_get_loop(self.loop), self.timer, &tenth, &tenth, false);
    }
    pw_thread_loop_unlock(self.loop);
}

// Stopping first joins the loop's thread, so no callback runs during the teardown. It must be
// called without the lock. After that things go in reverse order of creation, since the stream
// needs the core and the core the context.
PipeWirePictureSource::~PipeWirePictureSource()
{
    Impl& self = *impl_;
    pw_thread_loop_stop(self.loop);
    if (self.stream != nullptr) {
        pw_stream_destroy(self.stream);
    }
    if (self.core != nullptr) {
        pw_core_disconnect(self.core);
    }
    pw_context_destroy(self.context);
    pw_thread_loop_destroy(self.loop);
}

// Polls for up to ten seconds, as the daemon assigns the id some time after the connect. The lock
// is released before each sleep so that the loop's thread can take in the answer.
uint32_t PipeWirePictureSource::node_id() const
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        pw_thread_loop_lock(impl_->loop);
        const uint32_t id = impl_->stream != nullptr ? pw_stream_get_node_id(impl_->stream) : SPA_ID_INVALID;
        pw_thread_loop_unlock(impl_->loop);
        if (id != SPA_ID_INVALID) {
            return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Takes effect at the next tick, with no new negotiation.
void PipeWirePictureSource::paint(uint32_t bgrx)
{
    pw_thread_loop_lock(impl_->loop);
    impl_->bgrx = bgrx;
    pw_thread_loop_unlock(impl_->loop);
}

uint64_t PipeWirePictureSource::pictures_sent() const { return impl_->pictures.load(); }

void PipeWirePictureSource::resize(int32_t width, int32_t height)
{
    pw_thread_loop_lock(impl_->loop);
    // Set before format() is called, which reads both fields. The new offer leads back to
    // on_param_changed, which asks for buffers of the new size.
    impl_->width = width;
    impl_->height = height;
    uint8_t bytes[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* format = impl_->format(builder);
    pw_stream_update_params(impl_->stream, &format, 1);
    pw_thread_loop_unlock(impl_->loop);
}

void PipeWirePictureSource::move_cursor(int32_t x, int32_t y)
{
    pw_thread_loop_lock(impl_->loop);
    impl_->cursor_visible = true;
    impl_->cursor_x = x;
    impl_->cursor_y = y;
    pw_thread_loop_unlock(impl_->loop);
}

// Finds the socket as PipeWire's clients do: PIPEWIRE_RUNTIME_DIR before XDG_RUNTIME_DIR, and
// pipewire-0 unless PIPEWIRE_REMOTE names another. The caller owns the returned descriptor.
int connect_to_pipewire()
{
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    runtime = runtime != nullptr ? runtime : std::getenv("XDG_RUNTIME_DIR");
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    if (runtime == nullptr) {
        return -1;
    }
    const std::string path = std::string(runtime) + "/" + (remote != nullptr ? remote : "pipewire-0");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, as the copy below needs one more byte for the terminating
    // zero.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vastrel::test
