#pragma once

#include <cstdint>
#include <vector>

#include <spa/buffer/buffer.h>

namespace vastrel::video {

// The pointer as the shared screen's cursor metadata shows it, for drawing over the
// pictures: with metadata cursors the compositor leaves it out of them, and a buffer
// may carry only a pointer move. The bitmap comes only when it changed, so the last
// one is kept.
// Threads: the stream's loop thread only.
class StreamCursor {
public:
    // Takes the cursor metadata of `buffer`; true when the pointer may look different
    // now (it is shown, or it just went).
    bool read(const spa_buffer& buffer);

    // Draws the pointer, when shown, over a BGRX picture.
    void draw_onto(uint8_t* picture, int32_t width, int32_t height, int32_t stride_bytes) const;

private:
    bool visible_ = false;
    int32_t x_ = 0;  // of the bitmap's top-left corner, in picture coordinates
    int32_t y_ = 0;
    int32_t hotspot_x_ = 0;
    int32_t hotspot_y_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint32_t> argb_;
};

}  // namespace vastrel::video
