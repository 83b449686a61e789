// A backlog on disk: an hour of real 20 Mbit/s packets (replayed faster than real time)
// and two audio tracks pushed into it, with the memory it holds and the CPU time its
// writes cost; then saving 120 s from disk against saving them from memory. Prints the
// figures; writes some 9 GB (the hour, kept until it ends) and takes a few minutes.
//
//   bench_disk_backlog [folder] [seconds]   (default: the temporary folder, 3600 s)
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "clip/save.h"
#include "support/process_usage.h"
#include "support/real_packets.h"

namespace {

using namespace vastrel;
using namespace vastrel::bench;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB, as bytes.
uint64_t status_bytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) {
            return std::stoull(line.substr(key.size())) * 1024;
        }
    }
    return 0;
}

double mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Producer {
    const Encoded& video;
    const Encoded& audio;

    // The packets of keyframe interval `round` as a recording hands them over: the
    // video, then the sound of the same two seconds on both tracks. Only copies the
    // packets when `backlog` is null, for the producer's own cost.
    void push_round(PacketBacklog* backlog, int64_t round) const
    {
        for (const AvPacketPtr& packet : video.packets) {
            AvPacketPtr copy = own_copy(*packet, round * gop_frames);
            if (backlog) {
                backlog->video().push(std::move(copy));
            }
        }
        // Only the packets that start within the two seconds: the encoder's priming and
        // flush packets would overlap the next round's.
        const int64_t period = gop_frames * 48000 / packets_fps;
        for (std::size_t track = 0; track < 2; ++track) {
            for (const AvPacketPtr& packet : audio.packets) {
                if (packet->pts < 0 || packet->pts >= period) {
                    continue;
                }
                AvPacketPtr copy = own_copy(*packet, round * period);
                if (backlog) {
                    backlog->audio(track).push(std::move(copy));
                }
            }
        }
    }
};

std::shared_ptr<PacketBacklog> new_backlog(const Producer& producer, uint32_t seconds,
                                           std::shared_ptr<BacklogFolder> folder)
{
    return std::make_shared<PacketBacklog>(producer.video.description,
                                           std::vector{producer.audio.description, producer.audio.description}, seconds,
                                           std::move(folder));
}

// The median time of snapshot, plan and write_clip over three runs; `before` runs first
// each time, outside the timing.
double save_seconds(const PacketBacklog& backlog, const std::filesystem::path& clip,
                    const std::function<void()>& before = [] {})
{
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(clip);
        before();
        const auto start = Clock::now();
        const StreamSnapshot video = backlog.video().full_snapshot();
        const std::vector<StreamSnapshot> audio{backlog.audio(0).full_snapshot(), backlog.audio(1).full_snapshot()};
        const auto plan = plan_clip(video, audio);
        const auto written = plan ? write_clip(*plan, clip) : std::unexpected(plan.error());
        times.push_back(seconds_since(start));
        if (!written) {
            std::fprintf(stderr, "save failed: %s\n", written.error().to_string().c_str());
            std::exit(1);
        }
    }
    return median(times);
}

// Drops the folder's files from the page cache, so that a save reads them from the disk.
void forget_cached(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder =
        (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) / "vastrel-disk-bench";
    const int64_t hour = argc > 2 ? std::stoll(argv[2]) : 3600;
    std::filesystem::remove_all(folder);
    av_log_set_level(AV_LOG_ERROR);

    const Encoded gop = encode_gop();
    const Encoded audio = encode_audio();
    const Producer producer{gop, audio};
    const int64_t rounds = hour * packets_fps / gop_frames;
    uint64_t gop_bytes = 0;
    for (const AvPacketPtr& packet : gop.packets) {
        gop_bytes += static_cast<uint64_t>(packet->size);
    }
    std::printf("video: %.1f Mbit/s; %lld s of recording, %lld keyframe intervals\n",
                mb(gop_bytes) * 8 * packets_fps / gop_frames, static_cast<long long>(hour),
                static_cast<long long>(rounds));

    // What the producer costs on its own: copying the packets it hands over.
    double start_cpu = cpu_seconds();
    for (int64_t round = 0; round < rounds; ++round) {
        producer.push_round(nullptr, round);
    }
    const double producer_cpu = cpu_seconds() - start_cpu;

    auto made = BacklogFolder::create(folder / "cache");
    if (!made) {
        std::fprintf(stderr, "no folder: %s\n", made.error().to_string().c_str());
        return 1;
    }
    const uint64_t rss_before = status_bytes("VmRSS:");
    // The peak from here on: the encoders that made the packets are gone.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto backlog = new_backlog(producer, static_cast<uint32_t>(hour), *made);
    const auto start = Clock::now();
    start_cpu = cpu_seconds();
    for (int64_t round = 0; round < rounds + 1; ++round) {
        producer.push_round(backlog.get(), round);
    }
    const double fill_cpu = cpu_seconds() - start_cpu - producer_cpu;
    const double fill_seconds = seconds_since(start);
    if (backlog->folder()->ended()) {
        std::fprintf(stderr, "the disk backlog ended: %s\n", backlog->folder()->failure()->to_string().c_str());
        return 1;
    }
    std::printf("filled in %.1f s: %.1f MB of payload on disk\n", fill_seconds, mb(backlog_bytes(*backlog)));
    std::printf("memory: VmRSS %.1f MB (%.1f MB before the backlog), RssAnon %.1f MB, peak VmRSS while filling %.1f MB\n",
                mb(status_bytes("VmRSS:")), mb(rss_before), mb(status_bytes("RssAnon:")), mb(status_bytes("VmHWM:")));
    std::printf("writes: %.2f s of CPU for %lld s of recording: %.3f %% of a core at real time\n", fill_cpu,
                static_cast<long long>(hour), 100 * fill_cpu / static_cast<double>(hour));
    backlog.reset();

    // 120 s saved from memory and from disk, the disk's files read from the page cache
    // (just written) and from the disk.
    const Producer& p = producer;
    const auto memory = new_backlog(p, 120, nullptr);
    auto disk_folder = BacklogFolder::create(folder / "cache");
    const auto disk = new_backlog(p, 120, *disk_folder);
    for (int64_t round = 0; round < 120 * packets_fps / gop_frames + 1; ++round) {
        p.push_round(memory.get(), round);
        p.push_round(disk.get(), round);
    }
    const double from_memory = save_seconds(*memory, folder / "memory.mp4");
    const double from_disk = save_seconds(*disk, folder / "disk.mp4");
    const double from_cold_disk =
        save_seconds(*disk, folder / "disk.mp4", [&] { forget_cached(disk->folder()->path()); });
    const double clip_mb = mb(std::filesystem::file_size(folder / "disk.mp4"));
    std::printf("save of 120 s (%.0f MB): from memory %.3f s, from disk %.3f s (%.2f x), from disk not cached "
                "%.3f s (%.2f x)\n",
                clip_mb, from_memory, from_disk, from_disk / from_memory, from_cold_disk, from_cold_disk / from_memory);
    std::filesystem::remove_all(folder);
    return 0;
}
