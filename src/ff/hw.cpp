/*
 * Supplies FFmpeg frames of two kinds: VAAPI surfaces from a hardware frames context, and
 * system-memory pictures from a buffer pool. For hardware, create_hw_frames must come first and
 * its result is passed to get_hw_frame. For system memory, SystemFramePool::create works out the
 * row and plane layout once, and get_frame lays it over each buffer it takes. Everything allocated
 * goes straight into an owning pointer, so an early error return releases what was built so far.
 */
#include "ff/hw.h"

#include <array>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "ff/check.h"

namespace vastrel::ff {
namespace {

// Rows start on 64-byte boundaries so that SIMD code in converter and encoder can
// read whole vectors; the padding at the end keeps their over-reads inside the buffer.
constexpr int row_alignment = 64;
constexpr std::size_t tail_padding_bytes = 64;

}  // namespace

Result<AvBufferRefPtr> new_reference(AVBufferRef* ref)
{
    AvBufferRefPtr reference(av_buffer_ref(ref));
    if (!reference) {
        return fail("av_buffer_ref failed");
    }
    return reference;
}

Result<AvBufferRefPtr> create_hw_frames(AVBufferRef* device, AVPixelFormat sw_format, int width, int height)
{
    AvBufferRefPtr frames(av_hwframe_ctx_alloc(device));
    if (!frames) {
        return fail("av_hwframe_ctx_alloc failed");
    }
    // The reference's data is the frames context itself. Its fields have to be filled in before
    // av_hwframe_ctx_init, which builds the surface pool from them.
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = AV_PIX_FMT_VAAPI;
    context->sw_format = sw_format;
    context->width = width;
    context->height = height;
    context->initial_pool_size = 0;
    if (auto checked = check_av(av_hwframe_ctx_init(frames.get()), "av_hwframe_ctx_init"); !checked) {
        return std::unexpected(checked.error());
    }
    return frames;
}

Result<AvFramePtr> get_hw_frame(AVBufferRef* frames)
{
    AvFramePtr frame(av_frame_alloc());
    if (!frame) {
        return fail("av_frame_alloc failed");
    }
    if (auto checked = check_av(av_hwframe_get_buffer(frames, frame.get(), 0), "av_hwframe_get_buffer"); !checked) {
        return std::unexpected(checked.error());
    }
    return frame;
}

void paint_black(AVFrame& frame)
{
    // AVFrame keeps its line sizes as int while av_image_fill_black takes ptrdiff_t, hence the
    // copy. The MPEG range makes 8-bit luma 16, not 0.
    const std::array<ptrdiff_t, 4> linesizes{frame.linesize[0], frame.linesize[1], frame.linesize[2],
                                             frame.linesize[3]};
    av_image_fill_black(frame.data, linesizes.data(), static_cast<AVPixelFormat>(frame.format), AVCOL_RANGE_MPEG,
                        frame.width, frame.height);
}

Result<SystemFramePool> SystemFramePool::create(AVPixelFormat format, int width, int height)
{
    SystemFramePool pool;
    pool.format_ = format;
    pool.width_ = width;
    pool.height_ = height;
    // Rounds up to a multiple of 64: 1366 becomes 1429 / 64 * 64 = 1408, while 1920 stays as it
    // is. Only the line sizes use this; width_ keeps the real width, so the extra columns are
    // never part of the picture.
    const int aligned_width = (width + row_alignment - 1) / row_alignment * row_alignment;
    if (auto checked = check_av(av_image_fill_linesizes(pool.linesizes_, format, aligned_width),
                                "av_image_fill_linesizes");
        !checked) {
        return std::unexpected(checked.error());
    }
    size_t plane_sizes[4] = {};
    ptrdiff_t linesizes[4] = {};
    for (int i = 0; i < 4; ++i) {
        linesizes[i] = pool.linesizes_[i];
    }
    if (auto checked = check_av(av_image_fill_plane_sizes(plane_sizes, format, height, linesizes),
                                "av_image_fill_plane_sizes");
        !checked) {
        return std::unexpected(checked.error());
    }
    // Planes the format lacks have size 0 and add nothing. NV12 at 1920x1080 needs 2073600 +
    // 1036800 bytes, with the padding 3110464.
    std::size_t total = tail_padding_bytes;
    for (std::size_t size : plane_sizes) {
        total += size;
    }
    // Buffers are zeroed when first allocated, but one that comes back to the pool keeps its old
    // pixels, so a frame's content is undefined until it is written.
    pool.pool_.reset(av_buffer_pool_init(total, av_buffer_allocz));
    if (!pool.pool_) {
        return fail("av_buffer_pool_init failed");
    }
    return pool;
}

Result<AvFramePtr> SystemFramePool::get_frame()
{
    AvFramePtr frame(av_frame_alloc());
    if (!frame) {
        return fail("av_frame_alloc failed");
    }
    // The frame owns the buffer from here on, so a later failure hands it back to the pool.
    frame->buf[0] = av_buffer_pool_get(pool_.get());
    if (frame->buf[0] == nullptr) {
        return fail("av_buffer_pool_get failed");
    }
    frame->format = format_;
    frame->width = width_;
    frame->height = height_;
    // Uses the same height and line sizes that create measured the buffer with; changing one side
    // alone would let planes run past its end.
    if (auto checked = check_av(av_image_fill_pointers(frame->data, format_, height_, frame->buf[0]->data,
                                                       linesizes_),
                                "av_image_fill_pointers");
        !checked) {
        return std::unexpected(checked.error());
    }
    for (int i = 0; i < 4; ++i) {
        frame->linesize[i] = linesizes_[i];
    }
    return frame;
}

}  // namespace vastrel::ff
