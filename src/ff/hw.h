#pragma once

#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

#include "core/error.h"

namespace vastrel::ff {

struct AvBufferRefDeleter {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using AvBufferRefPtr = std::unique_ptr<AVBufferRef, AvBufferRefDeleter>;

struct AvFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;

struct AvBufferPoolDeleter {
    // The pool itself goes once every buffer handed out has come back.
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using AvBufferPoolPtr = std::unique_ptr<AVBufferPool, AvBufferPoolDeleter>;

// A new reference to a hardware device context (the encoder keeps its own).
Result<AvBufferRefPtr> new_reference(AVBufferRef* ref);

// A VAAPI frames context of `sw_format` surfaces of the output size. No fixed pool:
// surfaces are made as needed and reused.
Result<AvBufferRefPtr> create_hw_frames(AVBufferRef* device, AVPixelFormat sw_format, int width, int height);

// One surface of the frames context; av_frame_free returns it to the pool.
Result<AvFramePtr> get_hw_frame(AVBufferRef* frames);

// Fills a system-memory 4:2:0 picture with limited-range black.
void paint_black(AVFrame& frame);

// Pictures in system memory from an FFmpeg buffer pool: what the converter writes
// into, and what NVENC and the CPU encoders read. Freeing a frame returns its buffer.
class SystemFramePool {
public:
    static Result<SystemFramePool> create(AVPixelFormat format, int width, int height);

    Result<AvFramePtr> get_frame();

    AVPixelFormat format() const { return format_; }

private:
    SystemFramePool() = default;

    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    int width_ = 0;
    int height_ = 0;
    int linesizes_[4] = {};
    AvBufferPoolPtr pool_;
};

}  // namespace vastrel::ff
