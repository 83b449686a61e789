#pragma once

// The shared screen's PipeWire stream as a capture source; see open_pipewire_screen_stream.
// Its plumbing (connection, stream events, the first format) is in
// pipewire_screen_stream.cpp, its pictures (formats, buffers, sizes) in
// pipewire_stream_pictures.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include <pipewire/pipewire.h>

#include "core/error.h"
#include "video/capture.h"
#include "video/frame_slot.h"
#include "video/picture_copy.h"
#include "video/wayland/picture_pool.h"
#include "video/wayland/pipewire_buffer_lease.h"
#include "video/wayland/pipewire_node_watch.h"
#include "video/wayland/pipewire_stream_cursor.h"
#include "video/wayland/portal_screencast.h"

namespace vastrel::video {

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
    // A shared window's end is a loss, not the capture's: see lose_window.
    bool closed() const override { return closed_.load() || (!window_ && portal_.session_closed()); }
    bool size_changed() const override { return size_changed_.load(); }
    int32_t width() const override { return width_.load(); }
    int32_t height() const override { return height_.load(); }
    uint64_t grab_count() const override { return pictures_.load(std::memory_order_relaxed); }
    uint64_t window_losses() const override { return losses_.load(std::memory_order_relaxed); }

private:
    static void on_state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void on_param_changed(void* data, uint32_t id, const spa_pod* param);
    static void on_process(void* data);
    static void on_add_buffer(void* data, pw_buffer* buffer);
    static void on_remove_buffer(void* data, pw_buffer* buffer);
    static void on_core_error(void* data, uint32_t id, int seq, int res, const char* message);

    void take_format(const spa_pod* param);
    void take_buffers();
    void resize_pictures(int32_t width, int32_t height);
    PicturePool& picture_pool();
    void put(CapturedFramePtr frame);
    void publish_picture();
    // The stream's or the connection's end: see lose_window.
    void stream_ended(std::string_view why);
    void mark_closed(std::string_view why);
    void lose_window(std::string_view why);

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
    // A shared window: its pictures may change size (passed on as they are) and its end
    // leaves black pictures instead of closing the capture.
    bool window_ = false;

    // Loop thread only (or the opening thread with the lock held).
    bool format_known_ = false;
    bool window_gone_ = false;
    int32_t format_width_ = 0;  // the buffers' size
    int32_t format_height_ = 0;
    int32_t picture_width_ = 0;  // the pictures' size: the pool's and clean_picture_'s
    int32_t picture_height_ = 0;
    PixelOrder order_ = PixelOrder::bgrx;
    std::shared_ptr<PicturePool> pool_;
    std::vector<std::shared_ptr<StreamBuffer>> buffers_;
    std::shared_ptr<BufferReturns> returns_;  // the loop's; made with the stream
    std::vector<uint8_t> clean_picture_;  // the last picture without the pointer, metadata cursors only
    bool have_picture_ = false;
    StreamCursor cursor_;

    // The size of the first picture: the capture's size.
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> size_changed_{false};
    std::atomic<uint64_t> pictures_{0};
    std::atomic<uint64_t> losses_{0};
    FrameSlot slot_;
};

}  // namespace vastrel::video
