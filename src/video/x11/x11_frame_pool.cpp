/*
 * Manages a fixed set of picture buffers and lends them out as reference-counted frames. create
 * settles on one kind of memory for the whole set, shared segments or malloc. A buffer then cycles
 * through acquire, filling and publish, and the deleter of the last reference clears in_use so
 * that acquire can find it again. The reference counts live in an arena inside the pool, and each
 * count holds a reference to the pool, so frames may outlive the pool's other owners.
 */
#include "video/x11/x11_frame_pool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vastrel::video {
namespace {

// Allocator for shared_ptr counts: keeps the pool (and so the arena) alive until the
// count is gone.
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    std::shared_ptr<X11FramePool> pool;
    X11FramePool::CountArena* arena = nullptr;

    ArenaAllocator(std::shared_ptr<X11FramePool> owner, X11FramePool::CountArena* storage)
        : pool(std::move(owner)), arena(storage)
    {
    }
    // shared_ptr rebinds the allocator to its own control block type, which needs this conversion;
    // the copies share one pool and arena.
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) : pool(other.pool), arena(other.arena)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T* pointer, size_t n) { arena->deallocate(pointer, n * sizeof(T)); }
    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const
    {
        return arena == other.arena;
    }
};

// Deletes nothing, since the frame is a member of the buffer. The release store makes the readers'
// last accesses happen before the buffer is refilled.
struct ReturnBuffer {
    X11FramePool::Buffer* buffer;
    void operator()(const CapturedFrame*) const { buffer->in_use.store(false, std::memory_order_release); }
};

}  // namespace

void* X11FramePool::CountArena::allocate(size_t bytes)
{
    if (bytes <= slot_bytes) {
        for (size_t i = 0; i < slot_count; ++i) {
            bool expected = false;
            // Frames may be published and dropped on different threads, so a slot is claimed by
            // compare-and-exchange; acquire pairs with the release store in deallocate.
            if (used[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                return storage[i];
            }
        }
    }
    return ::operator new(bytes);
}

void X11FramePool::CountArena::deallocate(void* pointer, size_t bytes)
{
    // The address alone tells a slot from a heap block, so the fallback in allocate needs no
    // record of its own.
    for (size_t i = 0; i < slot_count; ++i) {
        if (pointer == storage[i]) {
            used[i].store(false, std::memory_order_release);
            return;
        }
    }
    ::operator delete(pointer, bytes);
}

std::shared_ptr<X11FramePool> X11FramePool::create(const X11Connection& connection, int32_t width, int32_t height,
                                                   std::optional<std::string>& shm_error)
{
    // The constructor is private, so make_shared cannot reach it. publish calls shared_from_this,
    // which needs the pool to be owned by a shared_ptr.
    std::shared_ptr<X11FramePool> pool(new X11FramePool());
    pool->bytes_ = static_cast<size_t>(width) * height * 4;
    shm_error.reset();
    if (!connection.has_extension(&xcb_shm_id)) {
        shm_error = "the X server has no MIT-SHM extension";
    }
    for (Buffer& buffer : pool->buffers_) {
        buffer.frame = CapturedFrame{.pixels = nullptr, .width = width, .height = height, .stride_bytes = width * 4};
        // After the first failure the remaining buffers skip shared memory, as the whole set falls
        // back below.
        if (!shm_error) {
            buffer.shm_id = shmget(IPC_PRIVATE, pool->bytes_, IPC_CREAT | 0600);
            if (buffer.shm_id < 0) {
                shm_error = fmt::format("shmget: {}", std::strerror(errno));
            } else {
                void* address = shmat(buffer.shm_id, nullptr, 0);
                if (address == reinterpret_cast<void*>(-1)) {
                    shm_error = fmt::format("shmat: {}", std::strerror(errno));
                } else {
                    buffer.pixels = static_cast<uint8_t*>(address);
                    buffer.segment = xcb_generate_id(connection.get());
                    // The checked request waits for the server's verdict, so a refusal, for
                    // instance by a server that cannot reach this memory, shows up here instead of
                    // at the first grab.
                    XcbReply<xcb_generic_error_t> error(xcb_request_check(
                        connection.get(), xcb_shm_attach_checked(connection.get(), buffer.segment, buffer.shm_id, 0)));
                    if (error) {
                        // Zero marks the segment as never attached, so detach sends no request for
                        // it.
                        buffer.segment = 0;
                        shm_error = fmt::format("the X server refused to attach shared memory (error {})",
                                                error->error_code);
                    }
                }
                // Marked for removal now: it goes away with the last attachment.
                shmctl(buffer.shm_id, IPC_RMID, nullptr);
            }
        }
    }
    // All or nothing: shared_with_server looks at the first buffer only, so a mixed set would be
    // misreported. Segments that did attach are released first, on the server's side and then
    // here.
    if (shm_error) {
        pool->detach(connection);
        for (Buffer& buffer : pool->buffers_) {
            if (buffer.pixels != nullptr) {
                shmdt(buffer.pixels);
            }
            // The destructor chooses between shmdt and free by this id, so it must be reset before
            // pixels holds malloc'ed memory.
            buffer.shm_id = -1;
            buffer.pixels = static_cast<uint8_t*>(std::malloc(pool->bytes_));
            if (buffer.pixels == nullptr) {
                throw std::bad_alloc();
            }
        }
    }
    for (Buffer& buffer : pool->buffers_) {
        buffer.frame.pixels = buffer.pixels;
    }
    return pool;
}

X11FramePool::~X11FramePool()
{
    for (Buffer& buffer : buffers_) {
        if (buffer.shm_id >= 0) {
            shmdt(buffer.pixels);
        } else {
            std::free(buffer.pixels);
        }
    }
}

void X11FramePool::detach(const X11Connection& connection)
{
    // Clearing segment makes a second call harmless. It also sends later grabs into this buffer
    // through the connection instead of shared memory.
    for (Buffer& buffer : buffers_) {
        if (buffer.segment != 0) {
            if (!connection.broken()) {
                xcb_shm_detach(connection.get(), buffer.segment);
            }
            buffer.segment = 0;
        }
    }
    if (!connection.broken()) {
        xcb_flush(connection.get());
    }
}

X11FramePool::Buffer* X11FramePool::acquire()
{
    for (Buffer& buffer : buffers_) {
        // Testing and then setting is enough only because a single thread acquires; other threads
        // merely clear the flag. A caller that gets a buffer but does not publish it has to clear
        // in_use itself.
        if (!buffer.in_use.load(std::memory_order_acquire)) {
            buffer.in_use.store(true, std::memory_order_relaxed);
            return &buffer;
        }
    }
    return nullptr;
}

CapturedFramePtr X11FramePool::publish(Buffer& buffer)
{
    // When the last strong reference goes, ReturnBuffer frees the buffer, but the count's slot
    // stays taken while weak references remain. The allocator copy kept with the count holds the
    // pool until that slot is given back.
    return CapturedFramePtr(&buffer.frame, ReturnBuffer{&buffer},
                            ArenaAllocator<CapturedFrame>(shared_from_this(), &arena_));
}

}  // namespace vastrel::video
