// Push and snapshot costs of the packet backlog, and the memory each packet costs
// beyond its payload.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include "core/backlog.h"

namespace vastrel {
namespace {

constexpr int fps = 60;
constexpr uint32_t window_seconds = 120;
constexpr int64_t keyframe_interval = 120;
constexpr int64_t audio_packet_samples = 1024;

StreamDescription description(AVRational time_base)
{
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(AvCodecParametersPtr(avcodec_parameters_alloc())),
                             time_base};
}

AvPacketPtr packet(int64_t pts, bool key, int payload_bytes)
{
    AvPacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), payload_bytes);
    p->pts = pts;
    p->dts = pts;
    p->duration = 1;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return p;
}

void fill_video(StreamBacklog& stream, int64_t& pts, int64_t frames)
{
    for (const int64_t end = pts + frames; pts < end; ++pts) {
        stream.push(packet(pts, pts % keyframe_interval == 0, 64));
    }
}

// One push into a video stream whose 120 s window is full, so that every push also
// walks and, once per keyframe interval, trims and frees 120 expired packets. The packet
// is allocated just before, as an encoder does; BM_PacketAllocateAndFree is that part
// alone, so the difference is the push.
void BM_PushIntoFullVideoWindow(benchmark::State& state)
{
    StreamBacklog stream(description({1, fps}), window_seconds);
    int64_t pts = 0;
    fill_video(stream, pts, (window_seconds + 2) * fps);
    for (auto _ : state) {
        stream.push(packet(pts, pts % keyframe_interval == 0, 64));
        ++pts;
    }
}
BENCHMARK(BM_PushIntoFullVideoWindow);

// Allocating and freeing one packet as an encoder does: the floor under any push that
// releases one old packet for each new one.
void BM_PacketAllocateAndFree(benchmark::State& state)
{
    int64_t pts = 0;
    for (auto _ : state) {
        AvPacketPtr p = packet(pts++, false, 64);
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_PacketAllocateAndFree);

// The snapshots one save takes of a full backlog: 120 s of 60 fps video and two audio
// tracks of 124 s in 1024-sample packets.
void BM_SnapshotFullBacklog(benchmark::State& state)
{
    PacketBacklog backlog(description({1, fps}), {description({1, 48000}), description({1, 48000})}, window_seconds);
    int64_t pts = 0;
    fill_video(backlog.video(), pts, (window_seconds + 2) * fps);
    for (std::size_t track = 0; track < 2; ++track) {
        for (int64_t position = 0; position < (window_seconds + 6) * 48000; position += audio_packet_samples) {
            backlog.audio(track).push(packet(position, true, 64));
        }
    }
    std::size_t packets = 0;
    for (auto _ : state) {
        PacketSnapshot video = backlog.video().snapshot();
        PacketSnapshot audio1 = backlog.audio(0).snapshot();
        PacketSnapshot audio2 = backlog.audio(1).snapshot();
        packets = video.size() + audio1.size() + audio2.size();
        benchmark::DoNotOptimize(packets);
    }
    state.counters["packets"] = static_cast<double>(packets);
}
BENCHMARK(BM_SnapshotFullBacklog)->Unit(benchmark::kMicrosecond);

// Heap in use, also what malloc placed in mappings of their own (a block may go there).
std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes a held packet costs besides its payload: its record in the block and its
// share of the queue and of the room each block leaves at its end (up to a packet's
// size), at an AAC packet's size and a 1080p60 P-frame's. Reported as a counter; the
// timing is meaningless.
void BM_MemoryPerPacket(benchmark::State& state)
{
    const auto payload_bytes = static_cast<int>(state.range(0));
    constexpr int64_t count = 20'000;
    double overhead = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        {
            StreamBacklog stream(description({1, fps}), 1'000'000);
            for (int64_t pts = 0; pts < count; ++pts) {
                stream.push(packet(pts, pts % keyframe_interval == 0, payload_bytes));
            }
            const std::size_t after = heap_in_use();
            overhead = (static_cast<double>(after) - static_cast<double>(before) - static_cast<double>(count) * payload_bytes) / count;
        }
    }
    state.counters["bytes_beyond_payload"] = overhead;
}
BENCHMARK(BM_MemoryPerPacket)->Arg(370)->Arg(20'000)->Iterations(1);

// The heap a full backlog takes above its payload: 120 s of 60 fps video at about
// 20 Mbit/s (a 200 kB keyframe every 2 s, 40 kB frames between) and two AAC tracks,
// once the window has moved on, so blocks have been freed and taken again. Reported as
// counters; the timing is meaningless.
void BM_MemoryOfAFullBacklog(benchmark::State& state)
{
    double overhead_mb = 0;
    double per_packet = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        {
            PacketBacklog backlog(description({1, fps}), {description({1, 48000}), description({1, 48000})},
                                  window_seconds);
            int64_t audio_position = 0;
            for (int64_t pts = 0; pts < (window_seconds + 60) * fps; ++pts) {
                const bool key = pts % keyframe_interval == 0;
                backlog.video().push(packet(pts, key, key ? 200'000 : 40'000));
                for (; audio_position * fps < pts * 48000; audio_position += audio_packet_samples) {
                    backlog.audio(0).push(packet(audio_position, true, 370));
                    backlog.audio(1).push(packet(audio_position, true, 370));
                }
            }
            const double overhead = static_cast<double>(heap_in_use()) - static_cast<double>(before) -
                                    static_cast<double>(backlog_bytes(backlog));
            const std::size_t packets = backlog.video().snapshot().size() + backlog.audio(0).snapshot().size() +
                                        backlog.audio(1).snapshot().size();
            overhead_mb = overhead / 1e6;
            per_packet = overhead / static_cast<double>(packets);
        }
    }
    state.counters["MB_beyond_payload"] = overhead_mb;
    state.counters["bytes_per_packet"] = per_packet;
}
BENCHMARK(BM_MemoryOfAFullBacklog)->Iterations(1);

}  // namespace
}  // namespace vastrel

BENCHMARK_MAIN();
