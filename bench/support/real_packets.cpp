/*
 * Encodes generated pictures and a generated tone through FFmpeg into lists of packets, along with
 * a description of each stream. Both encoders follow one path: open the context, describe it, send
 * frames one at a time while draining after each, then flush and drain the rest. The frame is
 * reused between sends, and FFmpeg return codes passed through the shared check turn into
 * exceptions. Packets from such a list can then be copied with moved timestamps for replay.
 */
#include "support/real_packets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "ff/stream_description.h"

namespace vastrel::bench {

namespace {

struct CodecContextDeleter {
    // FFmpeg's free functions take the address of the pointer and null it, which here only touches
    // the by-value parameter.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// FFmpeg reports errors as negative codes; zero and positive results pass. The exception carries
// only the name of the step, not the code.
void require(int code, const char* what)
{
    if (code < 0) {
        throw std::runtime_error(what);
    }
}

// Collects whatever the encoder has ready. EAGAIN means it wants another frame and EOF that it has
// been flushed, so both end the loop normally. Each round allocates a new packet because the last
// one's ownership went to the list.
void drain(AVCodecContext& context, Encoded& out)
{
    for (;;) {
        AvPacketPtr packet(av_packet_alloc());
        const int received = avcodec_receive_packet(&context, packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        require(received, "avcodec_receive_packet");
        out.packets.push_back(std::move(packet));
    }
}

// A null frame tells the encoder that no more input follows, so it releases the packets it still
// holds. The context takes no further frames after this.
Encoded finish(AVCodecContext& context, Encoded out)
{
    require(avcodec_send_frame(&context, nullptr), "flush");
    drain(context, out);
    return out;
}

}  // namespace

Encoded encode_gop()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    context->width = 1280;
    context->height = 720;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so the frame index serves directly as the timestamp: 120 frames at 60
    // per second span two seconds.
    context->time_base = {1, packets_fps};
    context->framerate = {packets_fps, 1};
    context->gop_size = gop_frames;
    context->max_b_frames = 0;
    // x264 overshoots its target on noise; 16 Mbit/s asked gives about 20 delivered.
    context->bit_rate = 16'000'000;
    context->rc_max_rate = 16'000'000;
    context->rc_buffer_size = 16'000'000;
    // Must be set before the encoder is opened: it puts the parameter sets into the context's
    // extradata instead of in front of keyframes.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    // Keeps x264 from adding keyframes where it sees a scene change, so that the noise does not
    // split the interval.
    av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    require(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2 video");
    Encoded out{*ff::describe_stream(*context), {}};

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1280;
    frame->height = 720;
    require(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    // The fixed seed makes the pictures the same in every run.
    uint32_t noise = 7;
    for (int i = 0; i < gop_frames; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; in that case
        // this gives the frame a new one, so that a queued picture is not overwritten.
        require(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int plane = 0; plane < 3; ++plane) {
            const int height = plane == 0 ? 720 : 360;
            for (int y = 0; y < height; ++y) {
                uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                for (int x = 0; x < frame->linesize[plane]; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    // The shift leaves the top five bits, 0 to 31, as noise on a gradient that
                    // moves by 4 per frame. The cast wraps the sum: x 100, y 200, frame 10 and
                    // noise 31 make 371, stored as 115.
                    row[x] = static_cast<uint8_t>(x + y + i * 4 + (noise >> 27));
                }
            }
        }
        frame->pts = i;
        require(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, out);
    }
    return finish(*context, std::move(out));
}

Encoded encode_audio()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    context->sample_rate = 48000;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 2);
    context->bit_rate = 192'000;
    context->time_base = {1, 48000};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    require(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2 audio");
    Encoded out{*ff::describe_stream(*context), {}};

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = context->frame_size;
    frame->sample_rate = 48000;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    require(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    // Steps by the encoder's own frame size, known only after opening. With 1024 samples, 94
    // frames cover the 96000 wanted and run slightly over, to 96256. The sine is computed from the
    // absolute position, so it continues smoothly from frame to frame.
    for (int64_t position = 0; position < 2 * 48000; position += context->frame_size) {
        require(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int channel = 0; channel < 2; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame->data[channel]);
            for (int i = 0; i < context->frame_size; ++i) {
                samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(position + i) / 48000));
            }
        }
        frame->pts = position;
        require(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, out);
    }
    return finish(*context, std::move(out));
}

// Cloning only adds a reference to the payload; making the clone writable is what gives it bytes
// of its own. The shift counts in the packet's own time base and moves both timestamps alike,
// which keeps their distance.
AvPacketPtr own_copy(const AVPacket& packet, int64_t shift)
{
    AvPacketPtr copy(av_packet_clone(&packet));
    require(av_packet_make_writable(copy.get()), "av_packet_make_writable");
    copy->pts += shift;
    copy->dts += shift;
    return copy;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 yields 3. Needs at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace vastrel::bench
