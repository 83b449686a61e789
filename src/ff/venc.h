#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "config/config.h"
#include "core/error.h"
#include "core/packet.h"
#include "ff/h264_repeat.h"
#include "ff/hw.h"
#include "ff/venc_options.h"

namespace vastrel::ff {

struct VideoParams {
    uint64_t bit_rate = 0;
    uint32_t width = 0;  // even, at least 2
    uint32_t height = 0;  // even, at least 2
    uint32_t fps = 0;
};

struct AvCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;

// One opened video encoder with the pool of pictures it is fed from. Created on the
// thread that starts the recording, then moved into the video thread, its only user.
// Destruction drains the encoder unless an encode call failed.
class VideoEncoder {
public:
    VideoEncoder(VideoEncoder&&) noexcept = default;
    VideoEncoder& operator=(VideoEncoder&&) = delete;
    ~VideoEncoder();

    const std::string& name() const { return name_; }
    const AVCodecContext& context() const { return *context_; }
    EncoderFamily family() const { return family_; }
    bool failed() const { return failed_; }

    // The layout the converter writes: NV12, or planar 4:2:0 where the encoder lacks NV12.
    AVPixelFormat picture_format() const { return pictures_.format(); }

    // A writable picture of the output size; freeing it returns it to the pool.
    Result<AvFramePtr> new_picture();

    // What the encoder takes for a written picture: the picture uploaded into a VAAPI
    // surface, or the picture itself for the system-memory families.
    Result<AvFramePtr> prepare(AvFramePtr picture);

    // Sends `frame` (with its pts set), or the end of stream when it is null, and hands
    // every packet the encoder returns to `sink`. An encoder that never saw a frame gets
    // no end of stream (libsvtav1 blocks for good on it) and yields nothing.
    Result<> encode_frame(AVFrame* frame, const PacketSink& sink);

    // Like encode_frame for a picture unchanged since the previous call. Where the stream
    // allows it, the packet repeats the previous picture without running the encoder.
    Result<> encode_repeat(AVFrame& frame, const PacketSink& sink);
    // Whether encode_repeat mostly writes its packet without running the encoder.
    bool repeats_without_encoding() const { return repeater_.has_value(); }

    // Called with the error when an encode call or an upload fails, so that the failure outlives the
    // encoder (the candidate search remembers it). Set before the encoder is moved to
    // the video thread; called there.
    void report_failures_to(std::function<void(const Error&)> report) { report_failure_ = std::move(report); }

    // Puts the codec header (Annex B parameter sets) into the extradata, for an encoder
    // that could not give it globally.
    Result<> set_header(std::span<const uint8_t> header);

private:
    friend Result<VideoEncoder> open_encoder_with_options(const std::string& name, AVBufferRef* device,
                                                          const VideoParams& params, const EncoderOptions& extra);

    // An encode call failed: no drain at destruction, and the failure is reported.
    void mark_failed(const Error& error);

    // Whether a picture at `pts` must be a keyframe to keep them 2×fps slots apart.
    bool keyframe_due(int64_t pts) const
    {
        return last_keyframe_pts_ && pts - *last_keyframe_pts_ >= context_->gop_size;
    }

    VideoEncoder(std::string name, EncoderFamily family, SystemFramePool pictures)
        : name_(std::move(name)), family_(family), pictures_(std::move(pictures))
    {
    }

    std::string name_;
    EncoderFamily family_;
    SystemFramePool pictures_;
    AvBufferRefPtr device_;
    AvBufferRefPtr surfaces_;  // VAAPI only
    AvCodecContextPtr context_;  // declared last: freed before the hardware references
    bool failed_ = false;
    std::function<void(const Error&)> report_failure_;
    bool any_frame_sent_ = false;
    // Repeats of unchanged pictures (libx264). They are made only while no frame waits
    // inside the encoder, and keyframes are then forced by pts, because the encoder's
    // own keyframe interval counts only the frames it saw.
    std::optional<h264::PictureRepeater> repeater_;
    int64_t frames_in_encoder_ = 0;
    std::optional<int64_t> last_keyframe_pts_;
};

// Opens one encoder by its FFmpeg name. `device` is the adapter's VAAPI device, null
// where there is none (NVIDIA and the CPU adapter: NVENC makes its own CUDA context).
Result<VideoEncoder> open_encoder_by_name(const std::string& name, AVBufferRef* device, const VideoParams& params);

// The same with `extra` options set after the encoder's own; the codec context's options
// count too. {"flags", "-global_header"} makes libx264 write its header only before each
// keyframe, as a VAAPI driver without packed headers does: how that case is tested
// where no such driver is.
Result<VideoEncoder> open_encoder_with_options(const std::string& name, AVBufferRef* device,
                                               const VideoParams& params, const EncoderOptions& extra);

}  // namespace vastrel::ff
