#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/capture.h"

namespace vastrel::video {

// Three packed BGRX pictures handed out as CapturedFramePtr; one is free whenever the
// stream fills one, since the slot and the video loop hold at most one each.
// Threads: the stream's loop thread acquires and fills; any thread drops the last
// reference, which frees the buffer (release store, read with acquire).
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    struct Buffer {
        std::vector<uint8_t> pixels;
        CapturedFrame frame;
        std::atomic<bool> in_use{false};
    };

    PicturePool(int32_t width, int32_t height)
    {
        for (Buffer& buffer : buffers_) {
            buffer.pixels.resize(static_cast<size_t>(width) * height * 4);
            buffer.frame = {buffer.pixels.data(), width, height, width * 4};
        }
    }

    Buffer* acquire()
    {
        for (Buffer& buffer : buffers_) {
            if (!buffer.in_use.load(std::memory_order_acquire)) {
                buffer.in_use.store(true, std::memory_order_relaxed);
                return &buffer;
            }
        }
        return nullptr;
    }

    CapturedFramePtr publish(Buffer& buffer)
    {
        return CapturedFramePtr(&buffer.frame, [owner = shared_from_this(), &buffer](const CapturedFrame*) {
            buffer.in_use.store(false, std::memory_order_release);
        });
    }

private:
    std::array<Buffer, 3> buffers_;
};

}  // namespace vastrel::video
