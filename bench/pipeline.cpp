// Memory, CPU and save time of a real recording at the default settings (1920x1080,
// 60 fps, the encoder the machine offers) for several backlog lengths. Run it inside
// a desktop with moving content, e.g. bench/pipeline-figures.
//
//   bench_pipeline [backlog seconds...]     (default: 30 120 600)
//
// For each length: record until the backlog is full plus one keyframe interval, then
// print the backlog's payload, the anonymous resident memory above the payload, the
// CPU time per second of recording and the time to save the whole backlog.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clip/save.h"
#include "config/config.h"
#include "core/backlog.h"
#include "core/freed_memory.h"
#include "ff/log.h"
#include "notify/log.h"
#include "pipeline/pipeline.h"
#include "support/process_usage.h"

namespace {

using namespace vastrel;
using bench::anonymous_resident_bytes;
using bench::cpu_seconds;

double mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Present only when libvastrel_x264_resident is preloaded: libx264's bytes on resident
// pages of its own, in its allocations or its threads' stacks; -1 when not counted.
long long x264_count(const char* name)
{
    using Counter = long long (*)();
    const auto counter = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, name));
    return counter == nullptr ? -1 : counter();
}

int measure(uint32_t backlog_seconds)
{
    Config config;
    config.backlog.seconds = backlog_seconds;
    const uint64_t rss_before = anonymous_resident_bytes();

    auto pipeline = RecordingPipeline::start(config);
    if (!pipeline) {
        std::fprintf(stderr, "start: %s\n", pipeline.error().to_string().c_str());
        return 1;
    }
    // Full window plus one keyframe interval (2 s), plus a margin for the encoder's delay.
    const auto fill = std::chrono::seconds(backlog_seconds + 4);
    const double cpu_start = cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(fill);
    const double cpu_used = cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (auto failure = pipeline->check()) {
        std::fprintf(stderr, "recording: %s\n", failure->c_str());
        return 1;
    }

    const uint64_t payload = backlog_bytes(*pipeline->backlog());
    // Frames encoded per second of the backlog: below the configured rate when the
    // machine cannot keep up and the video thread skips slots.
    const auto video = pipeline->backlog()->video().snapshot();
    const double span = video.size() < 2 ? 0.0 : static_cast<double>(video.back()->pts - video.front()->pts + 1);
    const double encoded_fps = span > 0 ? static_cast<double>(video.size()) * config.video.fps / span : 0.0;
    give_back_freed_memory();  // as the program does every few seconds
    const uint64_t rss_full = anonymous_resident_bytes();
    const long long x264_bytes = x264_count("vastrel_x264_resident_bytes");
    const long long x264_stack_bytes = x264_count("vastrel_x264_stack_bytes");
    const auto clip = std::filesystem::temp_directory_path() / ("bench_pipeline_" + std::to_string(getpid()) + ".mp4");
    const auto save_start = std::chrono::steady_clock::now();
    auto saved = save_clip(*pipeline->backlog(), clip);
    const double save = std::chrono::duration<double>(std::chrono::steady_clock::now() - save_start).count();
    if (!saved) {
        std::fprintf(stderr, "save: %s\n", saved.error().to_string().c_str());
        return 1;
    }
    std::error_code ignored;
    const uint64_t clip_bytes = std::filesystem::file_size(saved->path, ignored);
    std::filesystem::remove(saved->path, ignored);

    std::printf("backlog %4u s: payload %7.1f MB, RssAnon %7.1f MB (%+6.1f MB before start), overhead %6.1f MB, "
                "CPU %.2f s per s at %.1f encoded frames per s, save %.2f s (clip %.1f s, %.1f MB, includes the 300 ms "
                "audio wait)\n",
                backlog_seconds, mb(payload), mb(rss_full), mb(rss_before), mb(rss_full) - mb(payload),
                cpu_used / wall, encoded_fps, save, saved->seconds, mb(clip_bytes));
    if (x264_bytes >= 0 && x264_stack_bytes >= 0) {
        // What the program itself holds: neither the backlog's packets, nor the encoder's
        // frames and threads, nor what the libraries and start-up had made resident before
        // recording.
        const double x264 = mb(static_cast<uint64_t>(x264_bytes));
        const double x264_stacks = mb(static_cast<uint64_t>(x264_stack_bytes));
        const double overhead = mb(rss_full) - mb(payload);
        std::printf("backlog %4u s: own part %.1f MB = overhead %.1f MB - libx264 %.1f MB (and %.1f MB of its "
                    "threads' stacks) - %.1f MB before start\n",
                    backlog_seconds, overhead - x264 - x264_stacks - mb(rss_before), overhead, x264, x264_stacks,
                    mb(rss_before));
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    limit_allocator_arenas();  // as the program does
    log::init_logging(log_file_path());
    ff::install_log_bridge();
    std::vector<uint32_t> lengths;
    for (int i = 1; i < argc; ++i) {
        lengths.push_back(static_cast<uint32_t>(std::stoul(argv[i])));
    }
    if (lengths.empty()) {
        lengths = {30, 120, 600};
    }
    for (const uint32_t seconds : lengths) {
        if (const int status = measure(seconds); status != 0) {
            return status;
        }
    }
    return 0;
}
