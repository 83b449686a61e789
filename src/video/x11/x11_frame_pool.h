#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <xcb/shm.h>

#include "video/capture.h"
#include "video/x11/x11_display.h"

namespace vastrel::video {

// The capture's three picture buffers, in X shared memory when the server takes it,
// else in plain memory. A buffer is handed out as a CapturedFramePtr and comes back
// when the last reference goes; handing out allocates nothing.
//
// Threads: the capture thread acquires and fills buffers; any thread may drop the last
// reference, which marks the buffer free (release store, read with acquire).
class X11FramePool : public std::enable_shared_from_this<X11FramePool> {
public:
    static constexpr size_t buffer_count = 3;

    struct Buffer {
        uint8_t* pixels = nullptr;
        int shm_id = -1;
        xcb_shm_seg_t segment = 0;  // 0 when not shared with the server
        CapturedFrame frame;
        std::atomic<bool> in_use{false};
    };

    // Tries shared memory on `connection`; std::nullopt in `shm_error` means it worked.
    static std::shared_ptr<X11FramePool> create(const X11Connection& connection, int32_t width, int32_t height,
                                                std::optional<std::string>& shm_error);
    ~X11FramePool();

    bool shared_with_server() const { return buffers_[0].segment != 0; }

    // A free buffer, or none while all three are referenced.
    Buffer* acquire();

    // Hands out a filled buffer; it is free again when the last reference goes.
    CapturedFramePtr publish(Buffer& buffer);

    // Tells the server to forget the segments (the memory stays until the pool goes).
    void detach(const X11Connection& connection);

    // Storage for the reference counts of frames in flight. A count lives a little
    // longer than its buffer's use, so there are more slots than buffers; beyond them
    // it falls back to the heap.
    struct CountArena {
        static constexpr size_t slot_bytes = 128;
        static constexpr size_t slot_count = 8;
        alignas(std::max_align_t) std::byte storage[slot_count][slot_bytes];
        std::array<std::atomic<bool>, slot_count> used{};
        void* allocate(size_t bytes);
        void deallocate(void* pointer, size_t bytes);
    };

private:
    X11FramePool() = default;
    std::array<Buffer, buffer_count> buffers_;
    CountArena arena_;
    size_t bytes_ = 0;
};

}  // namespace vastrel::video
