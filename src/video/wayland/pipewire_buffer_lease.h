#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <pipewire/pipewire.h>

#include "video/capture.h"

namespace vastrel::video {

// One of the stream's buffers as this side sees it. A memfd buffer is mapped here, not
// by PipeWire, so that a picture handed out without a copy keeps its memory even when
// a renegotiation removes the buffer while the video thread still reads it.
struct StreamBuffer : std::enable_shared_from_this<StreamBuffer> {
    explicit StreamBuffer(pw_buffer* buffer);
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // The plane's first byte and size, or nullptr when it cannot be read.
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    // Whether the memory is this side's own mapping, which may outlive the buffer.
    bool mapped_here() const { return mapping_ != nullptr; }

    pw_buffer* const buffer;
    bool removed = false;  // under BufferReturns' mutex

private:
    void* mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

// Buffers whose pictures were let go, on their way back to the stream: any thread
// releases a picture, the stream's loop thread queues its buffer again.
class BufferReturns : public std::enable_shared_from_this<BufferReturns> {
public:
    // Made with the loop's lock held.
    BufferReturns(pw_loop* loop, pw_stream* stream);

    // The buffer's picture (BGRX, `stride_bytes` a row, at `offset` in the plane) as a
    // frame that queues the buffer again when its last reference goes.
    CapturedFramePtr lease(std::shared_ptr<StreamBuffer> buffer, uint32_t offset, int32_t width, int32_t height,
                           int32_t stride_bytes);

    // The stream dropped the buffer: a picture of it still out is not queued again.
    void remove(StreamBuffer& buffer);

    // The stream goes: from now on released pictures only free their memory. Call
    // with the loop stopped, before the stream and the loop are destroyed.
    void close();

    // A lent picture's end: queues its buffer again on the loop thread.
    void give_back(std::shared_ptr<StreamBuffer> buffer);

private:
    static void on_wake(void* data, uint64_t count);

    pw_loop* const loop_;
    pw_stream* const stream_;
    spa_source* wake_ = nullptr;
    std::mutex mutex_;
    std::vector<std::shared_ptr<StreamBuffer>> pending_;
    bool closed_ = false;
};

}  // namespace vastrel::video
