/*
 * Runs the encoding loop on the calling thread and turns its failure into the flag and message the
 * pipeline reads. run_video_thread keeps the parts alive for the whole loop and passes an error on
 * to report_video_failure.
 */
#include "video/video_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "video/video_thread_loop.h"

namespace vastrel::video {
namespace {

// Above normal, so that slots are met while the desktop is busy; needs privileges
// that an ordinary session may lack, in which case the thread runs at normal priority.
constexpr int video_thread_nice = -5;

}  // namespace

void sleep_until(int64_t due_ticks)
{
    // At 100 ns a tick, 12'345'678 ticks become 1 s and 234'567'800 ns.
    const timespec due{
        .tv_sec = static_cast<time_t>(due_ticks / MediaClock::ticks_per_second),
        .tv_nsec = static_cast<long>(due_ticks % MediaClock::ticks_per_second * 100),
    };
    // The due time is absolute, so a wait broken by a signal starts again without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

Result<> run_video_loop(ff::VideoEncoder& encoder, const ScreenCapture& capture, FrameConverter& converter,
                        uint32_t fps, int64_t t0, const std::atomic<bool>& stop, const PacketSink& sink)
{
    // The explicit template arguments select the template; a plain call would pick this overload
    // again and recurse without end.
    return run_video_loop<ScreenCapture, FrameConverter>(encoder, capture, converter, fps, t0, stop, sink);
}

void report_video_failure(const Error& error, const VideoThreadShared& shared)
{
    const bool lost = error.message() == monitor_gone_text || error.message() == monitor_resized_text;
    shared.capture_lost.store(lost, std::memory_order_relaxed);
    shared.report_error(fmt::format("video: {}", error.to_string()));
}

void run_video_thread(VideoThreadParts parts, const VideoThreadShared& shared)
{
    pthread_setname_np(pthread_self(), "video");
    // Linux keeps the nice value per thread, so the thread id raises this thread alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), video_thread_nice);
    auto result = run_video_loop(parts.encoder, parts.capture, parts.converter, parts.fps, parts.t0, shared.stop,
                                 parts.sink);
    if (!result) {
        report_video_failure(result.error(), shared);
    }
}

}  // namespace vastrel::video
