#pragma once

#include <cstdint>
#include <memory>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "core/error.h"
#include "core/packet.h"

namespace vastrel::ff {

// FFmpeg's AAC encoder for 48 kHz stereo, fed one frame of interleaved floats per call.
// Threads: used by one thread at a time (the mix thread owns it while recording).
class AacEncoder {
public:
    // Opens the encoder at `bit_rate` bits per second.
    static Result<AacEncoder> open(uint32_t bit_rate);

    // Stereo frames per encode call (1024 for AAC).
    int frame_size() const;

    // Encodes 2 × frame_size() interleaved floats whose first frame lies at sample
    // position `pts`; every value is limited to −1.0 … 1.0 (NaN becomes silence).
    // Each packet that comes out goes to `sink`, in ascending pts order.
    Result<> encode(int64_t pts, std::span<const float> samples, const PacketSink& sink);

    // Codec parameters and time base (1/48000) of the encoded stream.
    Result<StreamDescription> describe() const;

private:
    struct ContextDeleter {
        void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    };
    struct FrameDeleter {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };

    AacEncoder(std::unique_ptr<AVCodecContext, ContextDeleter> context,
               std::unique_ptr<AVFrame, FrameDeleter> frame);

    std::unique_ptr<AVCodecContext, ContextDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
};

}  // namespace vastrel::ff
