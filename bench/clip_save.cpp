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
#include "support/real_packets.h"

// Fills an in-memory backlog by replaying one encoded keyframe interval and one run of audio
// packets, then times three ways of producing an MP4 from it. Each of the three runs calls
// save_clip, repeats the work as separate snapshot, plan and write steps, and finally has ffmpeg
// remux the file those steps left behind. That order matters, since ffmpeg's input is the output
// of the step before it. The medians and their ratios are printed at the end.
extern char** environ;

namespace {

using namespace vastrel;
using Clock = std::chrono::steady_clock;

using namespace vastrel::bench;
constexpr int fps = packets_fps;
constexpr uint32_t backlog_seconds = 120;

double run_ffmpeg_remux(const std::filesystem::path& in, const std::filesystem::path& out)
{
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", in.string(), "-map", "0",
                                       "-c", "copy", "-movflags", "+faststart", out.string()};
    // These pointers borrow the strings' own buffers, so `arguments` must stay alive and unchanged
    // until the spawn call returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot run ffmpeg");
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The time covers process start-up and the wait for exit as well as the remux. It is read
    // before the status check, and a failed run throws instead of returning a figure.
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("ffmpeg failed");
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    // The fixed subfolder keeps the bench's files apart from whatever else the chosen folder
    // holds, because the whole subfolder is deleted at the end.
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
    // Length of one audio replay in samples, at 1024 per packet. Stepping `shift` by it starts
    // each replay where the previous one's packet count ends, until 122 s (5,856,000 samples) are
    // covered.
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
        // Taking the snapshots is part of the timed work, as the printed label says.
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
    // The size is that of the last run's write_clip output. With megabytes of 1e6 bytes, 300 MB
    // over 120 s prints as 300 * 8 / 120 = 20 Mbit/s.
    const double clip_mb = static_cast<double>(std::filesystem::file_size(clip)) / 1e6;
    std::printf("clip: %.1f s, %.1f MB (%.1f Mbit/s)\n", clip_seconds, clip_mb, clip_mb * 8 / clip_seconds);
    std::printf("save_clip (with the 300 ms audio wait): median %.3f s\n", median(save_times));
    std::printf("snapshot + plan + write_clip:           median %.3f s (%.0f MB/s)\n", median(write_times),
                clip_mb / median(write_times));
    std::printf("ffmpeg -c copy -movflags +faststart:    median %.3f s\n", median(ffmpeg_times));
    // Below 1 means faster than ffmpeg: 0.5 s against 1.0 s gives 0.50.
    std::printf("ratio write_clip / ffmpeg: %.2f; save_clip / ffmpeg: %.2f\n", median(write_times) / median(ffmpeg_times),
                median(save_times) / median(ffmpeg_times));
    std::filesystem::remove_all(folder);
    return 0;
}
