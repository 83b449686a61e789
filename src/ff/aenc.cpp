/*
 * Feeds interleaved stereo floats to FFmpeg's AAC encoder and passes on the packets it yields.
 * Opening configures the codec first and then sizes one reusable frame to match it. Each encode
 * call splits the samples into the frame's two channel planes, sends the frame and drains the
 * encoder until it asks for more input. A call may therefore yield no packet, one or several.
 */
#include "ff/aenc.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "ff/check.h"
#include "ff/stream_description.h"

namespace vastrel::ff {

namespace {

// Limits a sample to full scale; NaN (a broken device) becomes silence so it cannot
// poison the encoder's running analysis.
float clip_sample(float sample)
{
    // Tested before the clamp, which would return NaN unchanged because its comparisons are all
    // false.
    if (std::isnan(sample)) {
        return 0.0f;
    }
    return std::clamp(sample, -1.0f, 1.0f);
}

}  // namespace

AacEncoder::AacEncoder(std::unique_ptr<AVCodecContext, ContextDeleter> context,
                       std::unique_ptr<AVFrame, FrameDeleter> frame)
    : context_(std::move(context)), frame_(std::move(frame))
{
}

Result<AacEncoder> AacEncoder::open(uint32_t bit_rate)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        return fail("the AAC encoder is not in this FFmpeg build");
    }
    // Both are owned from the start, so the error returns below free them.
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!context || !frame) {
        return fail("allocation of the AAC encoder failed");
    }

    context->sample_rate = 48'000;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, so a pts is a sample position: 48,000 is one second.
    context->time_base = AVRational{1, 48'000};
    context->bit_rate = bit_rate;
    // MP4 wants the codec configuration in the extradata, not in the stream.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_channel_layout_default(&context->ch_layout, 2);
    if (auto opened = check_av(avcodec_open2(context.get(), codec, nullptr), "open aac"); !opened) {
        return std::unexpected(opened.error());
    }

    // The frame size is known once the codec is open, so the frame is set up after that. Format,
    // sample count and channel layout must all be set before its buffers are allocated.
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = context->frame_size;
    frame->sample_rate = context->sample_rate;
    if (auto copied = check_av(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout),
                               "av_channel_layout_copy");
        !copied) {
        return std::unexpected(copied.error());
    }
    if (auto buffered = check_av(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer"); !buffered) {
        return std::unexpected(buffered.error());
    }
    return AacEncoder(std::move(context), std::move(frame));
}

int AacEncoder::frame_size() const
{
    return context_->frame_size;
}

Result<> AacEncoder::encode(int64_t pts, std::span<const float> samples, const PacketSink& sink)
{
    const auto frames = static_cast<std::size_t>(context_->frame_size);
    // Two channels are interleaved, so a frame size of 1024 needs 2048 floats. A shorter or longer
    // span is refused before the frame is touched.
    if (samples.size() != 2 * frames) {
        return fail("aac frame of {} samples, expected {}", samples.size(), 2 * frames);
    }
    // The encoder may still hold a reference to the previous frame's buffers.
    if (auto writable = check_av(av_frame_make_writable(frame_.get()), "av_frame_make_writable"); !writable) {
        return writable;
    }
    // Fetched after the writable check, which may have given the frame new buffers. The planar
    // format keeps each channel in its own plane: for i = 3, left takes samples[6] and right
    // samples[7].
    auto* left = reinterpret_cast<float*>(frame_->data[0]);
    auto* right = reinterpret_cast<float*>(frame_->data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = clip_sample(samples[2 * i]);
        right[i] = clip_sample(samples[2 * i + 1]);
    }
    frame_->pts = pts;
    if (auto sent = check_av(avcodec_send_frame(context_.get(), frame_.get()), "avcodec_send_frame"); !sent) {
        return sent;
    }
    while (true) {
        // A new packet for each round, since the sink takes ownership of the one it gets.
        AvPacketPtr packet(av_packet_alloc());
        if (!packet) {
            return fail("av_packet_alloc failed");
        }
        const int received = avcodec_receive_packet(context_.get(), packet.get());
        // The encoder wants more input or has ended; neither is an error, so the call succeeds
        // with whatever went to the sink.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return {};
        }
        if (auto checked = check_av(received, "avcodec_receive_packet"); !checked) {
            return checked;
        }
        sink(std::move(packet));
    }
}

Result<StreamDescription> AacEncoder::describe() const
{
    return describe_stream(*context_);
}

}  // namespace vastrel::ff
