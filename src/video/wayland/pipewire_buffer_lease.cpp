/*
 * Lends the memory of a stream's buffers out as captured frames without a copy and hands the
 * buffers back for reuse. Dropping the last reference to a frame puts its buffer in a pending list
 * and signals an event; the loop thread's callback then takes the list and queues the buffers
 * again. One mutex orders releases on other threads against a buffer's removal and the final
 * close, after which a release touches neither the loop nor the stream.
 */
#include "video/wayland/pipewire_buffer_lease.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace vastrel::video {

StreamBuffer::StreamBuffer(pw_buffer* buffer) : buffer(buffer)
{
    if (buffer->buffer->n_datas == 0) {
        return;
    }
    const spa_data& plane = buffer->buffer->datas[0];
    if (plane.type == SPA_DATA_MemFd && plane.fd >= 0) {
        const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
        // mmap takes only page-aligned offsets, so the mapping starts at the page boundary below.
        // With 4096-byte pages and a mapoffset of 5000, start is 4096, the length is 904 +
        // maxsize, and data_ points 904 bytes into the mapping.
        const uint32_t start = plane.mapoffset / page * page;
        const size_t bytes = plane.mapoffset - start + plane.maxsize;
        void* mapping = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, static_cast<int>(plane.fd), start);
        if (mapping != MAP_FAILED) {
            mapping_ = mapping;
            mapping_bytes_ = bytes;
            data_ = static_cast<const uint8_t*>(mapping) + (plane.mapoffset - start);
            size_ = plane.maxsize;
        }
    } else if (plane.type == SPA_DATA_MemPtr && plane.data != nullptr) {
        // PipeWire's own memory, good only until the buffer is removed.
        data_ = static_cast<const uint8_t*>(plane.data);
        size_ = plane.maxsize;
    }
}

StreamBuffer::~StreamBuffer()
{
    if (mapping_ != nullptr) {
        munmap(mapping_, mapping_bytes_);
    }
}

BufferReturns::BufferReturns(pw_loop* loop, pw_stream* stream) : loop_(loop), stream_(stream)
{
    wake_ = pw_loop_add_event(loop_, &BufferReturns::on_wake, this);
}

namespace {

// A picture lent out of a stream buffer: one allocation holds the frame and what gives
// the buffer back when the last reference goes.
struct Lease {
    CapturedFrame frame;
    std::shared_ptr<StreamBuffer> buffer;
    std::shared_ptr<BufferReturns> returns;
    ~Lease() { returns->give_back(std::move(buffer)); }
};

}  // namespace

CapturedFramePtr BufferReturns::lease(std::shared_ptr<StreamBuffer> buffer, uint32_t offset, int32_t width,
                                      int32_t height, int32_t stride_bytes)
{
    const CapturedFrame frame{buffer->data() + offset, width, height, stride_bytes};
    auto lent = std::make_shared<Lease>(frame, std::move(buffer), shared_from_this());
    // Shares ownership of the whole Lease while pointing at its frame. Each lease has a control
    // block of its own, so a reused buffer still counts as a new frame when owners are compared.
    return CapturedFramePtr(lent, &lent->frame);
}

void BufferReturns::give_back(std::shared_ptr<StreamBuffer> buffer)
{
    std::lock_guard lock(mutex_);
    if (!closed_ && !buffer->removed) {
        pending_.push_back(std::move(buffer));
        pw_loop_signal_event(loop_, wake_);
    }
}

void BufferReturns::on_wake(void* data, uint64_t)
{
    auto* self = static_cast<BufferReturns*>(data);
    std::vector<std::shared_ptr<StreamBuffer>> returned;
    {
        std::lock_guard lock(self->mutex_);
        // Swapping keeps the lock short: the stream is called without it, and releases that come
        // meanwhile go into the emptied list.
        returned.swap(self->pending_);
    }
    // Removal happens on this thread too, so a buffer not removed now is still the stream's.
    for (const auto& buffer : returned) {
        if (!buffer->removed) {
            pw_stream_queue_buffer(self->stream_, buffer->buffer);
        }
    }
}

void BufferReturns::remove(StreamBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    buffer.removed = true;
}

void BufferReturns::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    // Destroyed under the mutex, so that give_back either signals before this or sees closed_ and
    // leaves the event alone.
    pw_loop_destroy_source(loop_, wake_);
}

}  // namespace vastrel::video
