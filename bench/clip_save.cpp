// Saving a full 120 s backlog at 20 Mbit/s against `ffmpeg -c copy -movflags +faststart`
// remuxing the same clip on the same machine. Prints the figures; takes a minute.
//
//   bench_clip_save [folder]     (default: the system's temporary folder)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "clip/save.h"
#include "ff/stream_description.h"

extern char** environ;

namespace {

using namespace vastrel;
using Clock = std::chrono::steady_clock;

constexpr int fps = 60;
constexpr int gop_frames = 120;
constexpr uint32_t backlog_seconds = 120;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

void require(int code, const char* what)
{
    if (code < 0) {
        throw std::runtime_error(what);
    }
}

struct Encoded {
    StreamDescription description;
    std::vector<AvPacketPtr> packets;
};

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

Encoded finish(AVCodecContext& context, Encoded out)
{
    require(avcodec_send_frame(&context, nullptr), "flush");
    drain(context, out);
    return out;
}

// One keyframe interval of 1280×720 noise at about 20 Mbit/s, the way a screen encoder
// hands it over (Annex B packets, global headers, no B-frames).
Encoded encode_gop()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    context->width = 1280;
    context->height = 720;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, fps};
    context->framerate = {fps, 1};
    context->gop_size = gop_frames;
    context->max_b_frames = 0;
    // x264 overshoots its target on noise; 16 Mbit/s asked gives about 20 delivered.
    context->bit_rate = 16'000'000;
    context->rc_max_rate = 16'000'000;
    context->rc_buffer_size = 16'000'000;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    require(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2 video");
    Encoded out{*ff::describe_stream(*context), {}};

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1280;
    frame->height = 720;
    require(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    uint32_t noise = 7;
    for (int i = 0; i < gop_frames; ++i) {
        require(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int plane = 0; plane < 3; ++plane) {
            const int height = plane == 0 ? 720 : 360;
            for (int y = 0; y < height; ++y) {
                uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                for (int x = 0; x < frame->linesize[plane]; ++x) {
                    noise = noise * 1664525u + 1013904223u;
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

// Two seconds of a stereo tone in AAC at 48 kHz, 192 kbit/s.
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

// A copy of the packet with its own payload, moved by `shift` ticks.
AvPacketPtr own_copy(const AVPacket& packet, int64_t shift)
{
    AvPacketPtr copy(av_packet_clone(&packet));
    require(av_packet_make_writable(copy.get()), "av_packet_make_writable");
    copy->pts += shift;
    copy->dts += shift;
    return copy;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_ffmpeg_remux(const std::filesystem::path& in, const std::filesystem::path& out)
{
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", in.string(), "-map", "0",
                                       "-c", "copy", "-movflags", "+faststart", out.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot run ffmpeg");
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("ffmpeg failed");
    }
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder =
        (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) / "vastrel-bench";
    std::filesystem::create_directories(folder);
    av_log_set_level(AV_LOG_ERROR);

    const Encoded gop = encode_gop();
    const Encoded audio = encode_audio();
    auto backlog = std::make_shared<PacketBacklog>(gop.description, std::vector{audio.description}, backlog_seconds);
    // 61 keyframe intervals: the window plus the interval before it.
    for (int round = 0; round < static_cast<int>(backlog_seconds) * fps / gop_frames + 1; ++round) {
        for (const AvPacketPtr& packet : gop.packets) {
            backlog->video().push(own_copy(*packet, round * gop_frames));
        }
    }
    const int64_t audio_round = static_cast<int64_t>(audio.packets.size()) * 1024;
    for (int64_t shift = 0; shift < (backlog_seconds + 2) * 48000; shift += audio_round) {
        for (const AvPacketPtr& packet : audio.packets) {
            backlog->audio(0).push(own_copy(*packet, shift));
        }
    }
    std::printf("backlog: %zu video + %zu audio packets, %.1f MB payload\n", backlog->video().snapshot().size(),
                backlog->audio(0).snapshot().size(), static_cast<double>(backlog_bytes(*backlog)) / 1e6);

    const std::filesystem::path clip = folder / "clip.mp4";
    const std::filesystem::path remuxed = folder / "remuxed.mp4";
    std::vector<double> save_times, write_times, ffmpeg_times;
    double clip_seconds = 0;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(clip);
        auto start = Clock::now();
        const auto saved = save_clip(*backlog, clip);
        save_times.push_back(seconds_since(start));
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().to_string().c_str());
            return 1;
        }
        clip_seconds = saved->seconds;

        // The same work without the fixed wait for late audio packets.
        std::filesystem::remove(clip);
        start = Clock::now();
        const StreamSnapshot video{backlog->video().description(), backlog->video().snapshot()};
        const std::vector<StreamSnapshot> audio_snapshots{{backlog->audio(0).description(), backlog->audio(0).snapshot()}};
        const auto plan = plan_clip(video, audio_snapshots);
        const auto written = write_clip(*plan, clip);
        write_times.push_back(seconds_since(start));
        if (!written) {
            std::fprintf(stderr, "write failed: %s\n", written.error().to_string().c_str());
            return 1;
        }

        ffmpeg_times.push_back(run_ffmpeg_remux(clip, remuxed));
    }
    const double clip_mb = static_cast<double>(std::filesystem::file_size(clip)) / 1e6;
    std::printf("clip: %.1f s, %.1f MB (%.1f Mbit/s)\n", clip_seconds, clip_mb, clip_mb * 8 / clip_seconds);
    std::printf("save_clip (with the 300 ms audio wait): median %.3f s\n", median(save_times));
    std::printf("snapshot + plan + write_clip:           median %.3f s (%.0f MB/s)\n", median(write_times),
                clip_mb / median(write_times));
    std::printf("ffmpeg -c copy -movflags +faststart:    median %.3f s\n", median(ffmpeg_times));
    std::printf("ratio write_clip / ffmpeg: %.2f; save_clip / ffmpeg: %.2f\n", median(write_times) / median(ffmpeg_times),
                median(save_times) / median(ffmpeg_times));
    std::filesystem::remove_all(folder);
    return 0;
}
