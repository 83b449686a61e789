// Two measurements of video encoding on this machine.
//
//   bench_video_encoding record [seconds=30] [fps=60] [bitrate_mbit=20]
//     Records the first monitor of $DISPLAY through the whole video path (X11 capture,
//     conversion, the encoder the CPU adapter chooses, the "video" thread) and prints
//     skipped slots and CPU per second of recording. Run it inside the test desktop;
//     bench/video_encoding.sh puts moving or still content on the screen and compares
//     it with ffmpeg's x11grab.
//
//   bench_video_encoding presets [Google Benchmark flags]
//     Process CPU per 1920x1080 frame of libx264 with the recorder's rate control and
//     GOP, for the candidate presets and tunes, on a still and on a scrolling picture.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "core/clock.h"
#include "ff/venc.h"
#include "ff/venc_candidates.h"
#include "ff/venc_search.h"
#include "notify/log.h"
#include "video/display.h"
#include "video/video_thread.h"

using namespace vastrel;

namespace {

// Measures video encoding in two ways: a real recording through the video thread, or libx264 alone
// under Google Benchmark with several settings. The recording path opens encoder, capture and
// converter, moves them into a thread, lets it run for the given time, then joins it and works out
// skipped slots from the packets' time stamps. The preset path registers its benchmarks first and
// then runs them over desktop-like pictures painted in advance. Both report process-wide CPU,
// since encoding may use threads of its own.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns 1 so that callers can print the reason and leave with a failing exit code in a single
// return statement.
int fail_with(const std::string& what)
{
    std::fprintf(stderr, "bench_video_encoding: %s\n", what.c_str());
    return 1;
}

// A desktop-like picture: fine "text" rows, scrolled up by `scroll` lines, and a
// window-sized block that moves sideways.
void paint_desktop(AVFrame& frame, int scroll)
{
    for (int y = 0; y < frame.height; ++y) {
        // Rows are found through linesize, which may exceed the width because of padding.
        uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        const int line = y + scroll;
        // Twelve of every 20 lines carry text and the other eight are the gap between rows. `line`
        // includes the scroll, so the whole pattern moves up with it.
        const bool text_row = line % 20 < 12;
        for (int x = 0; x < frame.width; ++x) {
            const bool ink = text_row && ((x * 7 + line / 20 * 13) % 11 < 3) && (x / 8 + line / 20) % 9 != 0;
            row[x] = ink ? 40 : 220;
        }
        // Eight pixels sideways for each scrolled line, so a scroll of 4 puts the block at x = 32.
        // The frame must be wider than 400 for the modulus to work, and the block then never
        // crosses the right edge.
        const int block_x = (scroll * 8) % (frame.width - 400);
        if (y >= 300 && y < 700) {
            for (int x = block_x; x < block_x + 400; ++x) {
                row[x] = static_cast<uint8_t>(80 + (x + y) % 64);
            }
        }
    }
    // The second NV12 plane has half the rows, but its interleaved U and V bytes fill the full
    // width. 128 is neutral chroma, so the picture is grey.
    for (int y = 0; y < frame.height / 2; ++y) {
        uint8_t* row = frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1];
        for (int x = 0; x < frame.width; ++x) {
            row[x] = 128;
        }
    }
}

struct CodecContextDeleter {
    // avcodec_free_context wants the address of a pointer; it clears this local copy, which is
    // enough because unique_ptr drops its own.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

// libx264 with the recorder's context settings and the given preset and tune.
void x264_frames(benchmark::State& state, const char* preset, const char* tune, const char* crf, bool moving)
{
    constexpr int fps = 60;
    constexpr int64_t bitrate = 20'000'000;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(
        avcodec_alloc_context3(avcodec_find_encoder_by_name("libx264")));
    context->width = 1920;
    context->height = 1080;
    context->time_base = {1, fps};
    context->framerate = {fps, 1};
    context->bit_rate = bitrate;
    context->rc_max_rate = bitrate;
    // The buffer holds one second at the maximum rate, so short peaks can exceed 20 Mbit/s while
    // the longer average stays capped.
    context->rc_buffer_size = static_cast<int>(bitrate);
    // A key frame at least every 120 frames, which is two seconds at 60 fps.
    context->gop_size = 2 * fps;
    context->max_b_frames = 0;
    context->pix_fmt = AV_PIX_FMT_NV12;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", preset, 0);
    if (*tune != 0) {
        av_dict_set(&options, "tune", tune, 0);
    }
    if (*crf != 0) {
        // A crf value switches libx264 from average bit rate to constant quality; the maximum rate
        // and the buffer size still limit it.
        av_dict_set(&options, "crf", crf, 0);
    }
    if (avcodec_open2(context.get(), nullptr, &options) < 0) {
        state.SkipWithError("avcodec_open2 failed");
        av_dict_free(&options);
        return;
    }
    // avcodec_open2 leaves the options it did not use in the dictionary, so it has to be freed
    // after success as well as after failure.
    av_dict_free(&options);
    auto pool = ff::SystemFramePool::create(AV_PIX_FMT_NV12, 1920, 1080);
    std::vector<ff::AvFramePtr> pictures;
    // Painted before the timed loop so that only encoding is measured. The moving set scrolls four
    // lines a picture, from 0 to 236; the still set is one picture sent again and again.
    for (int i = 0; i < (moving ? 60 : 1); ++i) {
        pictures.push_back(std::move(*pool->get_frame()));
        paint_desktop(*pictures.back(), i * 4);
    }
    AVPacket* packet = av_packet_alloc();
    int64_t pts = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // The pictures repeat in a cycle while pts keeps rising, as the encoder needs: with 60
        // pictures, pts 61 shows picture 1 again. The step from picture 59 back to 0 is a jump in
        // the content.
        AVFrame* picture = pictures[static_cast<size_t>(pts) % pictures.size()].get();
        picture->pts = pts++;
        avcodec_send_frame(context.get(), picture);
        // One frame in does not mean one packet out. The encoder can hold frames back, so
        // everything ready is taken until it asks for more input.
        while (avcodec_receive_packet(context.get(), packet) >= 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
    }
    // A null frame starts draining. The packets still inside are added to the byte count, but
    // outside the timed loop, so their remaining cost does not appear in the time.
    avcodec_send_frame(context.get(), nullptr);
    while (avcodec_receive_packet(context.get(), packet) >= 0) {
        bytes += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Inverted rate: CPU time divided by the seconds of video encoded. 300 iterations are 5 s of
    // video, so 2.5 s of CPU gives 0.5 cores.
    state.counters["cores_at_60fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / fps,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Bits per frame times the frame rate: 12,500,000 bytes over 300 frames come to 20 Mbit/s.
    state.counters["Mbit_s"] = static_cast<double>(bytes) * 8 * fps / 1e6 / static_cast<double>(pts);
}

void register_presets()
{
    struct Candidate {
        const char* preset;
        const char* tune;
        const char* crf;  // empty: average bit rate under the cap
    };
    for (const Candidate c :
         {Candidate{"ultrafast", "", ""}, Candidate{"superfast", "", ""}, Candidate{"veryfast", "", ""},
          Candidate{"superfast", "zerolatency", ""}, Candidate{"ultrafast", "", "23"},
          Candidate{"superfast", "", "23"}, Candidate{"superfast", "", "20"}, Candidate{"veryfast", "", "23"},
          Candidate{"superfast", "zerolatency", "23"}}) {
        for (const bool moving : {false, true}) {
            // Optional parts bring their own separator, giving names such as
            // x264/superfast/zerolatency/crf23/still, which the benchmark filter flag can select.
            const std::string name = fmt::format("x264/{}{}{}{}{}/{}", c.preset, *c.tune ? "/" : "", c.tune,
                                                 *c.crf ? "/crf" : "", c.crf, moving ? "scrolling" : "still");
            // Process CPU time is needed because x264 encodes on worker threads that the calling
            // thread's time would miss. The fixed 300 iterations give every candidate the same
            // pictures and the same length, so the bit rates can be compared.
            benchmark::RegisterBenchmark(name.c_str(), x264_frames, c.preset, c.tune, c.crf, moving)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(300);
        }
    }
}

int run_presets(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    // Registration has to come before the run, which only sees benchmarks already registered.
    register_presets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int record(int argc, char** argv)
{
    const double seconds = argc > 0 ? std::atof(argv[0]) : 30.0;
    const uint32_t fps = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 60;
    const uint64_t bitrate = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20) * 1'000'000;
    log::set_enabled(false);
    av_log_set_level(AV_LOG_ERROR);

    auto monitors = video::enumerate_monitors();
    if (!monitors || monitors->empty()) {
        return fail_with(monitors ? "no monitor" : monitors.error().to_string());
    }
    const video::MonitorInfo& monitor = monitors->front();
    // Clearing the lowest bit rounds down to an even size, 1367 to 1366, because 4:2:0 chroma
    // covers two pixels in each direction.
    const ff::VideoParams params{bitrate, static_cast<uint32_t>(monitor.width) & ~1u,
                                 static_cast<uint32_t>(monitor.height) & ~1u, fps};
    auto encoder = ff::open_video_encoder(nullptr, ff::cpu_vendor_id, params, Codec::auto_, Encoder::auto_);
    if (!encoder) {
        return fail_with(encoder.error().to_string());
    }
    // Copied now because the encoder is moved into the thread's parts before the name is printed.
    const std::string encoder_name = encoder->name();
    auto capture = video::ScreenCapture::create(monitor, true, fps);
    if (!capture) {
        return fail_with(capture.error().to_string());
    }
    auto converter = video::FrameConverter::create(capture->width(), capture->height(),
                                                   static_cast<int32_t>(params.width),
                                                   static_cast<int32_t>(params.height), encoder->picture_format(),
                                                   std::nullopt);
    if (!converter) {
        return fail_with(converter.error().to_string());
    }

    // Guards slots, bytes and error, which the callbacks change during the recording. After the
    // thread has been joined they are read without it.
    std::mutex lock;
    std::vector<int64_t> slots;
    uint64_t bytes = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> capture_lost{false};
    std::string error;
    // Taken after encoder, capture and converter are open, so creating them is not part of the CPU
    // figure.
    const double cpu_before = cpu_seconds();
    const int64_t t0 = MediaClock::now();
    {
        const video::VideoThreadShared shared{stop, capture_lost, [&](std::string text) {
                                                  std::lock_guard guard(lock);
                                                  error = std::move(text);
                                              }};
        video::VideoThreadParts parts{std::move(*encoder), std::move(*capture), std::move(*converter),
                                      [&](AvPacketPtr packet) {
                                          std::lock_guard guard(lock);
                                          slots.push_back(packet->pts);
                                          bytes += static_cast<uint64_t>(packet->size);
                                      },
                                      fps, t0};
        // The lambda is mutable so that it can move the parts on into the video thread's function.
        // The jthread is declared after `shared` and so is joined before `shared` goes away.
        std::jthread video([&, parts = std::move(parts)]() mutable {
            video::run_video_thread(std::move(parts), shared);
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Must be set before the scope ends: the jthread's destructor joins, and would wait on a
        // thread that was never told to stop.
        stop = true;
    }
    const double elapsed = static_cast<double>(MediaClock::now() - t0) / MediaClock::ticks_per_second;
    const double cpu = cpu_seconds() - cpu_before;
    if (!error.empty()) {
        return fail_with(error);
    }
    if (slots.size() < 2) {
        return fail_with("fewer than two frames were encoded");
    }
    // Packet pts are slot numbers, so the span counts first and last inclusive. Slots 3 to 1802
    // span 1800; with 1791 packets, 9 were skipped, or 0.50 %.
    const int64_t span = slots.back() - slots.front() + 1;
    const int64_t skipped = span - static_cast<int64_t>(slots.size());
    std::printf("encoder %s, %ux%u at %u fps, %.1f s\n", encoder_name.c_str(), params.width, params.height, fps,
                elapsed);
    std::printf("frames %zu of %lld slots, skipped %lld (%.2f %%)\n", slots.size(), static_cast<long long>(span),
                static_cast<long long>(skipped), 100.0 * static_cast<double>(skipped) / static_cast<double>(span));
    // Where the skips fall: a start-up cost shows as gaps among the first slots.
    std::string gaps;
    for (size_t i = 1; i < slots.size(); ++i) {
        // Slots 10 and then 14 have 14 - 10 - 1 = 3 missing between them, listed as 11+3.
        if (const int64_t missing = slots[i] - slots[i - 1] - 1; missing > 0) {
            gaps += " " + std::to_string(slots[i - 1] + 1) + "+" + std::to_string(missing);
        }
    }
    std::printf("skipped slots (first+count):%s\n", gaps.empty() ? " none" : gaps.c_str());
    std::printf("cpu %.3f s per second of recording (%.1f %% of one core)\n", cpu / elapsed, 100.0 * cpu / elapsed);
    std::printf("output %.2f Mbit/s\n", static_cast<double>(bytes) * 8 / elapsed / 1e6);
    std::printf("recorder_cpu_seconds %.3f\n", cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record") {
        // Skips the program name and the mode, so record finds its first own argument at index 0.
        return record(argc - 2, argv + 2);
    }
    if (mode == "presets") {
        // Puts the program name over the mode word, so that Google Benchmark sees an ordinary
        // argument list starting with the program.
        argv[1] = argv[0];
        return run_presets(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "usage: %s record [seconds] [fps] [bitrate_mbit] | presets [benchmark flags]\n", argv[0]);
    return 2;
}
