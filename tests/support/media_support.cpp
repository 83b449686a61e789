/*
 * Turns synthetic pictures and tones into packets with FFmpeg's encoders, and reads files back
 * through ffprobe or their MP4 box headers. Both encoders take the same path: open a context,
 * describe it, send frames one at a time while draining packets after each, then send a null frame
 * to flush the rest. Errors from the checked FFmpeg calls are thrown, while a failing ffprobe or
 * child process is recorded as a test failure and the caller still receives whatever output there
 * was.
 */
#include "support/media_support.h"

#include "ff/stream_description.h"
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vastrel::test {

namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

void require(int code, const char* what)
{
    if (code < 0) {
        char text[128] = {};
        av_strerror(code, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// Running out of packets is the normal end: EAGAIN means the encoder wants another frame, EOF that
// its flush is complete. Each round allocates a new packet because the previous one now belongs to
// the stream.
void drain(AVCodecContext& context, EncodedStream& stream)
{
    for (;;) {
        AvPacketPtr packet(av_packet_alloc());
        const int received = avcodec_receive_packet(&context, packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        require(received, "avcodec_receive_packet");
        stream.packets.push_back(std::move(packet));
    }
}

}  // namespace

EncodedStream encode_video(int frames, const VideoSettings& settings)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder);
    if (codec == nullptr) {
        throw std::runtime_error(std::string("no encoder ") + settings.encoder);
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, settings.fps};
    context->framerate = AVRational{settings.fps, 1};
    context->gop_size = settings.keyframe_interval;
    context->keyint_min = settings.keyframe_interval;
    context->max_b_frames = 0;
    context->thread_count = 1;
    // Puts the codec's parameter sets into the context's extradata when it opens, so they are
    // there to describe before any packet exists.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Caps the peak at the average rate with a buffer of one second: 8,000,000 bit/s gives an
    // 8,000,000-bit buffer. The buffer size is an int, so the rate must fit one too.
    if (settings.bit_rate > 0) {
        context->bit_rate = settings.bit_rate;
        context->rc_max_rate = settings.bit_rate;
        context->rc_buffer_size = static_cast<int>(settings.bit_rate);
    }
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    if (std::string_view(settings.encoder) == "libx265") {
        av_opt_set(context->priv_data, "x265-params",
                   "scenecut=0:log-level=none:bframes=0:keyint=120:min-keyint=120:pools=none:frame-threads=1", 0);
    } else {
        av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    }
    require(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2");

    EncodedStream stream;
    auto described = ff::describe_stream(*context);
    if (!described) {
        throw std::runtime_error(described.error().to_string());
    }
    stream.description = *described;

    FramePtr frame(av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    require(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    uint32_t noise = 1;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the picture sent last; this gives the frame
        // its own buffer then, so drawing can't alter a picture not yet encoded.
        require(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int plane = 0; plane < 3; ++plane) {
            const int plane_width = plane == 0 ? frame->width : frame->width / 2;
            const int plane_height = plane == 0 ? frame->height : frame->height / 2;
            for (int y = 0; y < plane_height; ++y) {
                // Rows are linesize bytes apart, which alignment can make more than the plane's
                // width.
                uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                for (int x = 0; x < plane_width; ++x) {
                    // A moving gradient, with noise when a high bit rate is wanted.
                    uint8_t value = static_cast<uint8_t>(x + y * 2 + i * 3 + plane * 40);
                    if (settings.bit_rate > 0) {
                        // The fixed seed makes every run draw the same noise. The top four bits
                        // add 0 to 15, and the sum wraps at 256: 250 + 15 becomes 9.
                        noise = noise * 1664525u + 1013904223u;
                        value = static_cast<uint8_t>(value + (noise >> 28));
                    }
                    row[x] = value;
                }
            }
        }
        frame->pts = i;
        // Asks for a keyframe by position: with an interval of 120, at frames 0, 120 and 240. NONE
        // leaves the type to the encoder.
        frame->pict_type = i % settings.keyframe_interval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        require(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, stream);
    }
    // A null frame starts the flush. Without it, packets of frames the encoder still holds would
    // be lost; no frame may follow it.
    require(avcodec_send_frame(context.get(), nullptr), "avcodec_send_frame");
    drain(*context, stream);
    if (settings.frame_durations) {
        for (AvPacketPtr& packet : stream.packets) {
            packet->duration = 1;
        }
    }
    return stream;
}

EncodedStream encode_audio(double seconds, double frequency)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    CodecContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = 48000;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 2);
    context->bit_rate = 192'000;
    context->time_base = AVRational{1, 48000};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    require(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2");

    EncodedStream stream;
    auto described = ff::describe_stream(*context);
    if (!described) {
        throw std::runtime_error(described.error().to_string());
    }
    stream.description = *described;

    FramePtr frame(av_frame_alloc());
    frame->format = context->sample_fmt;
    // The encoder sets frame_size when it opens, so this can't move above avcodec_open2.
    frame->nb_samples = context->frame_size;
    frame->sample_rate = 48000;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    require(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    const int64_t total = static_cast<int64_t>(seconds * 48000);
    // Only whole frames are sent, so the length rounds up: one second is 48000 samples, which at
    // 1024 a frame takes 47 frames, or 48128 samples.
    for (int64_t position = 0; position < total; position += context->frame_size) {
        require(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int channel = 0; channel < 2; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame->data[channel]);
            for (int i = 0; i < context->frame_size; ++i) {
                // The phase comes from the absolute sample position, so the tone runs on without a
                // click between frames.
                samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(position + i) / 48000));
            }
        }
        frame->pts = position;
        require(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, stream);
    }
    require(avcodec_send_frame(context.get(), nullptr), "avcodec_send_frame");
    drain(*context, stream);
    return stream;
}

AvPacketPtr shifted_clone(const AVPacket& packet, int64_t shift)
{
    AvPacketPtr clone(av_packet_clone(&packet));
    clone->pts += shift;
    clone->dts += shift;
    return clone;
}

std::vector<std::string> probe_lines(const std::filesystem::path& file, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments{"ffprobe", "-v", "error"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"-of", "csv=p=0", file.string()});
    const Finished run = test::run(arguments);
    // A failed run doesn't stop the test here, so the lines returned may be incomplete or none.
    EXPECT_EQ(run.status, 0) << "ffprobe failed on " << file;
    std::vector<std::string> lines;
    std::istringstream stream(run.out);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string with_set_flags(const std::string& probed_line)
{
    const std::size_t last_comma = probed_line.rfind(',');
    // Without a comma the whole line counts as flags. Underscores in earlier fields are kept.
    const std::size_t flags_start = last_comma == std::string::npos ? 0 : last_comma + 1;
    std::string line = probed_line.substr(0, flags_start);
    std::ranges::copy_if(probed_line.substr(flags_start), std::back_inserter(line), [](char c) { return c != '_'; });
    return line;
}

std::vector<std::string> top_level_boxes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> boxes;
    const auto file_size = std::filesystem::file_size(file);
    uint64_t position = 0;
    // Hops from header to header without reading payloads; a tail shorter than a box header is
    // ignored.
    while (position + 8 <= file_size) {
        in.seekg(static_cast<std::streamoff>(position));
        unsigned char header[16];
        in.read(reinterpret_cast<char*>(header), 8);
        uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) | (uint64_t{header[2]} << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // A size of 1 means the real one follows the type as 64 bits, and 0 means the box runs to
        // the end of the file.
        if (size == 1) {
            in.read(reinterpret_cast<char*>(header + 8), 8);
            size = 0;
            for (int i = 8; i < 16; ++i) {
                size = (size << 8) | header[i];
            }
        } else if (size == 0) {
            size = file_size - position;
        }
        // A size smaller than its own header would stall the walk or land inside the header. The
        // marker follows the box's type, so a comparison of the list shows where it broke.
        if (size < 8) {
            boxes.emplace_back("<bad size>");
            break;
        }
        position += size;
    }
    return boxes;
}

std::string in_child_process(const std::function<std::string()>& body)
{
    int pipe_ends[2];
    // Close-on-exec keeps programs started meanwhile from inheriting the write end, which would
    // hold back the end of file the parent reads for.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // A gtest expectation that fails in here is recorded only in the child's memory, so
        // findings must travel back in the text.
        const std::string text = body();
        const ssize_t written = write(pipe_ends[1], text.data(), text.size());
        // _exit skips the exit handlers and stdio buffers copied from the test process. A short
        // write counts as failure.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // While the parent kept its own write end open, its read loop would never see the end.
    close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    // Reading comes before waitpid: a child with more text than the pipe holds blocks until
    // someone reads, and both would wait forever.
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child process status " << status;
    return text;
}

}  // namespace vastrel::test
