// Measurements of screen capture and conversion on this machine.
//
//   bench_video_capture [Google Benchmark flags]
//     Per-frame CPU of the conversion at 1920x1080 (same size, NV12 and YUV420P, the
//     tone-mapped path, swscale's same-size conversion for reference) and from
//     2560x1440 into 1920x1080.
//
//   bench_video_capture compare [seconds=10] [fps=60]
//     Starts a private 1920x1080 Xvfb and, for a still and for a moving screen, runs
//     the capture (newest frame taken once per frame slot, like the video thread) and
//     then `ffmpeg -f x11grab` at the same size and rate into the null muxer. Prints the
//     CPU of each recorder and of the X server, grabs and CPU per grab, and the ratio.
//
//   bench_video_capture window [seconds=10] [fps=60]
//     On a private Xvfb, a 1280x720 window and a RandR monitor over the same rectangle,
//     still and with moving content: the CPU of the window source (Composite) against
//     the monitor source, recorder and X server.
//
//   bench_video_capture move DISPLAY [inside|still]
//     Keeps moving a window on DISPLAY (the moving content of `compare`), or inside the
//     window named "bench window", or shows that window still.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "notify/log.h"
#include "support/private_xvfb.h"
#include "support/process_usage.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/display.h"

using namespace vastrel;
using namespace vastrel::video;

namespace {

// ---- conversion -------------------------------------------------------------------

std::vector<uint8_t> test_picture(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Each channel follows a different pattern, wrapped to a byte, so that the picture has
            // no large flat areas. At x 100, y 10 the bytes are 54 (310 wrapped), 20 and 110.
            p[0] = static_cast<uint8_t>(x * 3 + y);
            p[1] = static_cast<uint8_t>(y * 2);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 0;
        }
    }
    return pixels;
}

// The caller owns the frame and releases it with av_frame_free. FFmpeg chooses the row alignment,
// so linesize may be larger than the width.
AVFrame* output_frame(int width, int height, AVPixelFormat format)
{
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    av_frame_get_buffer(frame, 0);
    return frame;
}

// Common body of the converter benchmarks. The picture, converter and output are set up before the
// timed loop, so only the conversion itself counts. The output is fixed at 1920x1080, so the
// capture size alone decides whether scaling is involved.
void convert_benchmark(benchmark::State& state, int capture_width, int capture_height, AVPixelFormat format,
                       std::optional<float> hdr_white_nits)
{
    const auto pixels = test_picture(capture_width, capture_height);
    // Borrows the pixel vector, which therefore has to outlive the loop. Rows are packed, four
    // bytes per pixel with no padding.
    const CapturedFrame frame{pixels.data(), capture_width, capture_height, capture_width * 4};
    auto converter = FrameConverter::create(capture_width, capture_height, 1920, 1080, format, hdr_white_nits);
    if (!converter) {
        state.SkipWithError(converter.error().to_string().c_str());
        return;
    }
    AVFrame* out = output_frame(1920, 1080, format);
    for (auto _ : state) {
        auto converted = converter->convert(frame, *out);
        // Using the result and an output byte keeps the compiler from dropping the work as unused.
        benchmark::DoNotOptimize(converted);
        benchmark::DoNotOptimize(out->data[0][0]);
    }
    av_frame_free(&out);
}

void BM_Convert1080pNv12(benchmark::State& state) { convert_benchmark(state, 1920, 1080, AV_PIX_FMT_NV12, std::nullopt); }
void BM_Convert1080pYuv420p(benchmark::State& state) { convert_benchmark(state, 1920, 1080, AV_PIX_FMT_YUV420P, std::nullopt); }
// The one case that scales: both sides shrink to three quarters, so the aspect ratio stays the
// same.
void BM_Convert1440pTo1080pNv12(benchmark::State& state) { convert_benchmark(state, 2560, 1440, AV_PIX_FMT_NV12, std::nullopt); }
// The one case that passes an HDR white level; the others pass none and take the plain path.
void BM_Convert1080pToneMappedNv12(benchmark::State& state) { convert_benchmark(state, 1920, 1080, AV_PIX_FMT_NV12, 80.0f); }

// The reference the own converter replaces.
void BM_Swscale1080pNv12(benchmark::State& state)
{
    const auto pixels = test_picture(1920, 1080);
    // Source and destination have the same size, so the cheap point filter is enough and the time
    // goes to the colour conversion.
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_BGR0, 1920, 1080, AV_PIX_FMT_NV12, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // BT.709 on both sides, from full-range input (1) to limited-range output (0). Brightness is
    // left at 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    AVFrame* out = output_frame(1920, 1080, AV_PIX_FMT_NV12);
    const uint8_t* planes[] = {pixels.data()};
    const int strides[] = {1920 * 4};
    for (auto _ : state) {
        sws_scale(sws, planes, strides, 0, 1080, out->data, out->linesize);
        benchmark::DoNotOptimize(out->data[0][0]);
    }
    av_frame_free(&out);
    sws_freeContext(sws);
}

// These only register the benchmarks before main runs; they execute when main finds none of its
// own modes and hands over to Google Benchmark.
BENCHMARK(BM_Convert1080pNv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert1080pYuv420p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert1440pTo1080pNv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert1080pToneMappedNv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale1080pNv12)->Unit(benchmark::kMillisecond);

// ---- capture against ffmpeg x11grab -------------------------------------------------

double self_cpu_seconds()
{
    // RUSAGE_SELF sums all threads of the process, so work done on capture threads is included,
    // while child processes are not. User and system time are added: 1.25 s and 0.5 s give 1.75.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Totals over one whole run, in CPU seconds. Recorder and server are kept apart because part of
// the cost of a grab falls on the X server, in another process.
struct Measured {
    double recorder_cpu = 0;
    double server_cpu = 0;
    uint64_t grabs = 0;
};

// Records for the given time and charges the CPU to this process and to the server. The capture
// comes as a function so that it is opened after both starting values are read, which makes its
// setup part of the measured cost.
Measured run_capture(const std::function<Result<ScreenCapture>()>& open, pid_t server, int seconds, uint32_t fps)
{
    const double server_before = bench::process_cpu_seconds(server);
    const double self_before = self_cpu_seconds();
    auto capture = open();
    if (!capture) {
        fmt::print(stderr, "capture: {}\n", capture.error().to_string());
        std::exit(1);
    }
    // Like the video thread: the newest frame once per slot, touched so it is really read.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto due = std::chrono::steady_clock::now();
    const auto end = due + std::chrono::seconds(seconds);
    uint64_t checksum = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The deadline advances from the previous deadline, not from the time of waking, so one
        // late wake-up does not shift the later slots. At 60 fps a slot is 16,666,666 ns.
        due += period;
        std::this_thread::sleep_until(due);
        // There may be no frame to take, in which case the slot passes without a read.
        if (const CapturedFramePtr frame = capture->latest_frame()) {
            checksum += frame->pixels[0];
        }
    }
    benchmark::DoNotOptimize(checksum);
    Measured result;
    // Read while the capture is still open, so closing it is not part of the figures.
    result.grabs = capture->grab_count();
    result.recorder_cpu = self_cpu_seconds() - self_before;
    result.server_cpu = bench::process_cpu_seconds(server) - server_before;
    return result;
}

Measured run_ours(const MonitorInfo& monitor, pid_t server, int seconds, uint32_t fps)
{
    return run_capture([&] { return ScreenCapture::create(monitor, true, fps); }, server, seconds, fps);
}

// Runs ffmpeg as a child for the same span. Unlike our own capture it needs no starting value for
// the recorder, because wait4 hands back the CPU use of exactly this child when it exits, its
// startup included.
Measured run_ffmpeg(const std::string& display, pid_t server, int seconds, uint32_t fps)
{
    const double server_before = bench::process_cpu_seconds(server);
    const pid_t ffmpeg = bench::spawn({"ffmpeg", "-nostdin", "-loglevel", "fatal", "-f", "x11grab", "-framerate",
                                std::to_string(fps), "-video_size", "1920x1080", "-draw_mouse", "1", "-i", display,
                                "-t", std::to_string(seconds), "-f", "null", "-"},
                               false);
    int status = 0;
    rusage usage{};
    // Blocks until ffmpeg ends by itself through its -t limit; the server's second reading has to
    // come after this.
    wait4(ffmpeg, &status, 0, &usage);
    Measured result;
    result.recorder_cpu =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.server_cpu = bench::process_cpu_seconds(server) - server_before;
    // The nominal count, not a measured one: 10 s at 60 fps is entered as 600.
    result.grabs = static_cast<uint64_t>(seconds) * fps;
    return result;
}

// The window the window source records in `window` mode: 1280x720 at the top left.
xcb_window_t bench_window(xcb_connection_t* c, const xcb_screen_t* screen)
{
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x204060};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1280, 720, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const std::string title = "bench window";
    // The window capture is opened with this same title, so the two strings have to stay equal.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // xcb only queues these requests; the caller has to flush before the window appears.
    xcb_map_window(c, window);
    return window;
}

// `how`: "inside" moves a square inside the bench window, "still" shows the bench window
// alone, anything else moves a square over the screen.
int move_window(const char* display, const std::string& how)
{
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error state is what has
    // to be tested.
    if (xcb_connection_has_error(c)) {
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const bool inside = how == "inside";
    if (how == "still") {
        bench_window(c, screen);
        xcb_flush(c);
        // The X server destroys a client's windows when its connection closes, so the process
        // stays around to keep the window up. It ends when it is killed or the server goes away.
        while (!xcb_connection_has_error(c)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return 0;
    }
    const xcb_window_t window = xcb_generate_id(c);
    // xcb expects the values in the order of the mask bits: background colour first, then
    // override-redirect, which keeps a window manager from placing or decorating the square.
    const uint32_t values[] = {0xff8000, 1};
    // With the bench window as parent, the positions below are relative to that window and the
    // square is clipped to it. The parent is created while the arguments are evaluated, so its
    // request is queued first.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, inside ? bench_window(c, screen) : screen->root, 0, 0, 200,
                      200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    // The area less the 200-pixel square, so that it stays fully visible: 1280 - 200 and 720 - 200
    // inside the window, 1920 - 200 and 1080 - 200 on the screen.
    const uint32_t range_x = inside ? 1080 : 1720;
    const uint32_t range_y = inside ? 520 : 880;
    for (uint32_t step = 0; !xcb_connection_has_error(c); ++step) {
        // The square jumps back to the start at the edge instead of turning round. Inside the
        // window, step 250 gives x 1750 % 1080 = 670 and y 750 % 520 = 230.
        const uint32_t position[] = {(step * 7) % range_x, (step * 3) % range_y};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        xcb_flush(c);
        // Up to 250 moves a second, well above the default 60 fps, so that a new slot normally
        // finds changed content.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    xcb_disconnect(c);
    return 0;
}

// Sets up one server and one monitor, then measures the window source and the monitor source in
// turn, first with still and then with moving content. `self` is this program's own path, used to
// start the process that shows the window.
int compare_window(int seconds, uint32_t fps, const char* self)
{
    log::set_enabled(false);
    const auto xvfb = bench::start_xvfb(1920, 1080);
    if (!xvfb) {
        return 1;
    }
    const auto& [server, display] = *xvfb;
    // The geometry is width in pixels/millimetres, height likewise, then the offset: the same
    // 1280x720 at the top left that the bench window covers. "none" ties the monitor to no output.
    const pid_t setting = bench::spawn({"xrandr", "-display", display, "--setmonitor", "bench", "1280/339x720/191+0+0", "none"}, true);
    // The monitor exists only once xrandr has finished, so the enumeration has to wait for it.
    waitpid(setting, nullptr, 0);
    auto monitors = enumerate_monitors(display);
    // If the enumeration failed there is no list to search, and the iterator is only a
    // placeholder; the test below checks `monitors` first and so does not compare it.
    const auto monitor = monitors ? std::ranges::find(*monitors, "bench", &MonitorInfo::name) : decltype(monitors->end()){};
    if (!monitors || monitor == monitors->end()) {
        fmt::print(stderr, "no bench monitor\n");
        return 1;
    }
    fmt::print("1280x720 at {} fps, {} s per run, private Xvfb {}, cursor drawn\n", fps, seconds, display);
    fmt::print("{:<8} {:<8} {:>12} {:>10} {:>10} {:>8}\n", "content", "source", "recorder CPU", "X CPU", "total",
               "grabs");
    for (const bool moving : {false, true}) {
        // The window itself, and with moving content a square moving inside it.
        const pid_t mover = bench::spawn({self, "move", display, moving ? "inside" : "still"}, true);
        // Gives the new process time to connect and map its window before the capture looks it up
        // by title.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Both sources run one after the other against the same mover, so the server's cost of the
        // moving square is contained in both results.
        const Measured window = run_capture(
            [&] { return ScreenCapture::create_window(display, "bench window", 1280, 720, true, fps); }, server,
            seconds, fps);
        const Measured screen = run_ours(*monitor, server, seconds, fps);
        for (const auto& [name, m] : {std::pair{"window", window}, std::pair{"monitor", screen}}) {
            fmt::print("{:<8} {:<8} {:>11.2f}s {:>9.2f}s {:>9.2f}s {:>8}\n", moving ? "moving" : "still", name,
                       m.recorder_cpu, m.server_cpu, m.recorder_cpu + m.server_cpu, m.grabs);
        }
        // Below 1 the window source is the cheaper one: 1.5 s against 2.0 s prints 0.750.
        fmt::print("{:<8} ratio window / monitor (recorder + X server): {:.3f}\n", moving ? "moving" : "still",
                   (window.recorder_cpu + window.server_cpu) / (screen.recorder_cpu + screen.server_cpu));
        // The mover loops until its connection breaks, so it has to be told to stop, and is then
        // reaped. The next pass starts its own with the other content.
        kill(mover, SIGTERM);
        waitpid(mover, nullptr, 0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}

// Measures our capture and ffmpeg in turn on one private server, so that they do not compete for
// the processor, first on a still and then on a moving screen. `self` restarts this program as the
// mover.
int compare(int seconds, uint32_t fps, const char* self)
{
    log::set_enabled(false);
    const auto xvfb = bench::start_xvfb(1920, 1080);
    if (!xvfb) {
        return 1;
    }
    const auto& [server, display] = *xvfb;
    auto monitors = enumerate_monitors(display);
    if (!monitors) {
        fmt::print(stderr, "{}\n", monitors.error().to_string());
        return 1;
    }
    fmt::print("1920x1080 at {} fps, {} s per run, private Xvfb {}, cursor drawn by both\n", fps, seconds, display);
    fmt::print("{:<8} {:<8} {:>12} {:>10} {:>10} {:>8} {:>14} {:>14}\n", "screen", "recorder", "recorder CPU",
               "X CPU", "total", "grabs", "client ms/grab", "X ms/grab");
    for (const bool moving : {false, true}) {
        pid_t mover = -1;
        // Stays 0 for the still screen, so the subtraction further down changes nothing there.
        double mover_server_cpu_per_s = 0;
        if (moving) {
            mover = bench::spawn({self, "move", display}, true);
            // The server's own cost of the moving window, to take out of the per-grab share.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Taken while no recorder is running, so the difference over three seconds is the
            // mover's load on the server: 0.3 s used gives 0.1 s per second.
            const double before = bench::process_cpu_seconds(server);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            mover_server_cpu_per_s = (bench::process_cpu_seconds(server) - before) / 3.0;
        }
        const Measured ours = run_ours(monitors->front(), server, seconds, fps);
        const Measured theirs = run_ffmpeg(display, server, seconds, fps);
        const char* screen = moving ? "moving" : "still";
        for (const auto& [name, m] : {std::pair{"vastrel", ours}, std::pair{"x11grab", theirs}}) {
            // Takes the mover's share out for the per-grab column only. With 4.0 s of server CPU
            // in a 10 s run and 0.1 s per second for the mover, 3.0 s remain, or 5 ms for each of
            // 600 grabs. A run without grabs prints 0 instead of dividing.
            const double x_for_grabs = m.server_cpu - mover_server_cpu_per_s * seconds;
            fmt::print("{:<8} {:<8} {:>11.2f}s {:>9.2f}s {:>9.2f}s {:>8} {:>14.3f} {:>14.3f}\n", screen, name,
                       m.recorder_cpu, m.server_cpu, m.recorder_cpu + m.server_cpu, m.grabs,
                       m.grabs ? 1000.0 * m.recorder_cpu / m.grabs : 0.0,
                       m.grabs ? 1000.0 * x_for_grabs / m.grabs : 0.0);
        }
        // Uses the full server CPU, the mover's share included on both sides, so it matches the
        // total column and not the per-grab figures.
        const double ratio = (ours.recorder_cpu + ours.server_cpu) / (theirs.recorder_cpu + theirs.server_cpu);
        fmt::print("{:<8} ratio vastrel / x11grab (recorder + X server): {:.3f}\n", screen, ratio);
        if (moving) {
            fmt::print("{:<8} (X server CPU of the moving window alone: {:.3f} s per s)\n", "", mover_server_cpu_per_s);
            kill(mover, SIGTERM);
            waitpid(mover, nullptr, 0);
        }
    }
    // The server goes last, after the movers that are its clients.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}

}  // namespace

// Picks the mode from the first argument. `move` is also what the two comparison modes start as a
// child process, through argv[0], so its arguments have to match what they pass.
int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "move" && argc > 2) {
        return move_window(argv[2], argc > 3 ? argv[3] : "");
    }
    if (mode == "window") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
        const auto fps = static_cast<uint32_t>(argc > 3 ? std::atoi(argv[3]) : 60);
        return compare_window(seconds, fps, argv[0]);
    }
    if (mode == "compare") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
        const auto fps = static_cast<uint32_t>(argc > 3 ? std::atoi(argv[3]) : 60);
        return compare(seconds, fps, argv[0]);
    }
    // Reached when no mode matched, and also by `move` without a display; the arguments are then
    // read as Google Benchmark flags.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
