// The pictures of the shared screen's stream: its formats, the buffers that carry them,
// and a shared window's changing size and end.
#include <algorithm>
#include <cstring>

#include "notify/log.h"
#include "video/wayland/pipewire_screen_format.h"
#include "video/wayland/pipewire_screen_stream_source.h"

namespace vastrel::video {

// Records the announced size and pixel order, answers with the buffer parameters and wakes the
// opening thread. A param that does not parse is ignored; a format without a known pixel order, or
// with a side under 2, closes the capture.
void PipeWireScreenStream::take_format(const spa_pod* param)
{
    const std::optional<ScreenFormat> format = parse_screen_format(param);
    if (!format) {
        return;
    }
    const auto order = pixel_order(format->format);
    const int32_t width = format->width;
    const int32_t height = format->height;
    if (!order || width < 2 || height < 2) {
        mark_closed(fmt::format("unusable picture format {} {}x{}", format->format, width, height));
        return;
    }
    const bool resized = format_known_ && (width != format_width_ || height != format_height_);
    if (resized && !window_) {
        log::info(log::video, "the shared screen is now {}x{}", width, height);
        // From here on take_buffers hands every buffer straight back, so no picture of the new
        // size reaches the slot.
        size_changed_ = true;
    }
    order_ = *order;
    // The same size again can change just the pixel order, which is already stored; no new buffer
    // parameters are needed.
    if (format_known_ && !resized) {
        return;
    }
    format_width_ = width;
    format_height_ = height;
    if (!format_known_) {
        // A window's size is its first picture's (see take_buffers).
        if (!window_) {
            width_ = width;
            height_ = height;
        }
        resize_pictures(width, height);
        format_known_ = true;
        log::info(log::video, "the shared {} streams {}x{} pictures", window_ ? "window" : "screen", width, height);
    } else if (window_) {
        log::info(log::video, "the shared window streams {}x{} pictures now", width, height);
    } else {
        return;
    }
    // The parameters are built inside this storage and params points to them, so both must live
    // until the update call returns.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    std::vector<const spa_pod*> params = buffer_params(builder, metadata_cursor_, window_);
    pw_stream_update_params(stream_, params.data(), static_cast<uint32_t>(params.size()));
    pw_thread_loop_signal(loop_, false);
}

void PipeWireScreenStream::resize_pictures(int32_t width, int32_t height)
{
    // Made when first needed: pictures lent out as they are need none. Pictures of the old
    // size still held keep their pool alive.
    pool_.reset();
    picture_width_ = width;
    picture_height_ = height;
    // With have_picture_ false, a pointer move cannot publish the old pixels at the new size
    // before a picture of that size arrives.
    clean_picture_.clear();
    have_picture_ = false;
}

void PipeWireScreenStream::on_process(void* data) { static_cast<PipeWireScreenStream*>(data)->take_buffers(); }

// Empties the stream's queue and publishes at most one frame. Each dequeued buffer must either be
// queued again or end up leased as the newest; one that is forgotten is lost to the compositor,
// and the stream stalls once none are left.
void PipeWireScreenStream::take_buffers()
{
    if (!format_known_ || size_changed_.load() || window_gone_) {
        while (pw_buffer* drop = pw_stream_dequeue_buffer(stream_)) {
            pw_stream_queue_buffer(stream_, drop);
        }
        return;
    }
    // Only the newest picture counts; older ones still queued are passed over. A
    // picture that needs neither a copy nor a pointer drawn in is lent out as it is.
    bool changed = false;
    StreamBuffer* newest = nullptr;
    uint32_t newest_offset = 0;
    int32_t newest_stride = 0;
    PictureRegion newest_region;
    while (pw_buffer* queued = pw_stream_dequeue_buffer(stream_)) {
        const spa_buffer& buffer = *queued->buffer;
        // Read even from buffers whose picture is passed over: a new pointer bitmap may come in
        // just one of them.
        if (metadata_cursor_ && cursor_.read(buffer)) {
            changed = true;
        }
        auto* stored = static_cast<StreamBuffer*>(queued->user_data);
        const spa_chunk* chunk = buffer.n_datas > 0 ? buffer.datas[0].chunk : nullptr;
        const bool has_picture = stored != nullptr && stored->data() != nullptr && chunk != nullptr &&
                                 chunk->size > 0 && (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
        if (has_picture) {
            const PictureRegion region = window_ ? visible_region(crop_region(buffer), format_width_, format_height_)
                                                 : PictureRegion{0, 0, format_width_, format_height_};
            // A stride of 0 is taken as rows without padding, 4 bytes a pixel.
            const int32_t stride = chunk->stride != 0 ? chunk->stride : format_width_ * 4;
            // Start of the region's first pixel. With stride 7680, chunk offset 0 and a region of
            // 800x600 at (10, 20): 20 * 7680 + 10 * 4 = 153640.
            const size_t offset = chunk->offset + static_cast<size_t>(region.y) * stride + region.x * size_t{4};
            // The last row counts without its padding: for the same region 7680 * 599 + 3200 =
            // 4603520 bytes. A picture that would reach past the mapped memory is skipped.
            const size_t needed =
                static_cast<size_t>(stride) * (region.height - 1) + static_cast<size_t>(region.width) * 4;
            if (stride >= format_width_ * 4 && offset + needed <= stored->size()) {
                if (region.width != picture_width_ || region.height != picture_height_) {
                    if (pictures_.load() > 0) {
                        log::info(log::video, "the shared window is now {}x{}", region.width, region.height);
                    }
                    // Must come before the copy below, since it clears clean_picture_, and before
                    // the frame is published, since the pool takes its size from here.
                    resize_pictures(region.width, region.height);
                }
                // Lent without a copy: the buffer stays out of the queue, and the candidate it
                // replaces goes back at once. The continue skips the queueing at the loop's end,
                // which would let the compositor overwrite a picture still being read.
                if (!metadata_cursor_ && order_ == PixelOrder::bgrx && stored->mapped_here()) {
                    if (newest != nullptr) {
                        pw_stream_queue_buffer(stream_, newest->buffer);
                    }
                    newest = stored;
                    newest_offset = static_cast<uint32_t>(offset);
                    newest_stride = stride;
                    newest_region = region;
                    continue;
                }
                clean_picture_.resize(static_cast<size_t>(region.width) * region.height * 4);
                copy_to_bgrx(stored->data() + offset, stride, order_, region.width, region.height,
                             clean_picture_.data());
                have_picture_ = true;
                changed = true;
            }
        }
        pw_stream_queue_buffer(stream_, queued);
    }
    if (newest != nullptr) {
        put(returns_->lease(newest->shared_from_this(), newest_offset, newest_region.width, newest_region.height,
                            newest_stride));
    } else if (changed && have_picture_) {
        // Reached with a copied picture or with a pointer move alone, which redraws over the kept
        // picture. Before the first picture a move is remembered by the cursor but gives no frame.
        publish_picture();
    }
}

void PipeWireScreenStream::put(CapturedFramePtr frame)
{
    // The first frame sets the capture's size. For a window this is the first time it is known, as
    // take_format leaves it unset; later frames of another size do not change it.
    if (pictures_.load() == 0) {
        width_ = frame->width;
        height_ = frame->height;
        pw_thread_loop_signal(loop_, false);  // the opening thread may wait for it
    }
    // The previous frame is released outside the slot's lock.
    CapturedFramePtr previous = slot_.put(std::move(frame));
    pictures_.fetch_add(1, std::memory_order_relaxed);
}

PicturePool& PipeWireScreenStream::picture_pool()
{
    // resize_pictures drops the pool, so the next use makes one of the current picture size.
    if (!pool_) {
        pool_ = std::make_shared<PicturePool>(picture_width_, picture_height_);
    }
    return *pool_;
}

void PipeWireScreenStream::publish_picture()
{
    PicturePool::Buffer* buffer = picture_pool().acquire();
    if (buffer == nullptr) {
        return;  // cannot happen while the slot and the video loop hold one each at most
    }
    // The pointer goes on this copy, not on clean_picture_; otherwise each move would leave the
    // old pointer behind in the picture.
    std::memcpy(buffer->pixels.data(), clean_picture_.data(), clean_picture_.size());
    if (metadata_cursor_) {
        const CapturedFrame& frame = buffer->frame;
        cursor_.draw_onto(buffer->pixels.data(), frame.width, frame.height, frame.stride_bytes);
    }
    put(picture_pool().publish(*buffer));
}

void PipeWireScreenStream::lose_window(std::string_view why)
{
    if (window_gone_) {
        return;
    }
    // Makes take_buffers drop whatever still arrives, so the black picture stays the last one, and
    // makes a second call do nothing, so one end counts as one loss.
    window_gone_ = true;
    losses_.fetch_add(1, std::memory_order_relaxed);
    log::info(log::video, "the shared window's stream ended ({}): black pictures from now on", why);
    // Black at the size of the last picture, so a window that had been resized keeps its latest
    // size.
    PicturePool::Buffer* buffer = picture_pool().acquire();
    if (buffer != nullptr) {
        std::fill(buffer->pixels.begin(), buffer->pixels.end(), uint8_t{0});
        put(picture_pool().publish(*buffer));
    }
}

}  // namespace vastrel::video
