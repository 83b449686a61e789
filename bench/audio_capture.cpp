// CPU cost of the audio threads in real time: two capture threads (system audio and
// the microphone, noise reduction off) and the mix thread, with the sources mixed into
// one track or kept as two. Needs a sound server (run it in scripts/test-desktop).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "audio/audio_setup.h"
#include "core/clock.h"

namespace {

using namespace vastrel;

// CPU seconds used so far by this process's threads, summed by thread name.
std::map<std::string, double> cpu_seconds_by_thread()
{
    std::map<std::string, double> seconds;
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i < 14; ++i) {
            rest >> field;
        }
        double utime = 0;
        double stime = 0;
        rest >> utime >> stime;
        seconds[name] += (utime + stime) / ticks_per_second;
    }
    return seconds;
}

void audio_threads_cpu(benchmark::State& state, Tracks tracks)
{
    constexpr auto run_time = std::chrono::seconds(10);
    for (auto _ : state) {
        Audio settings;
        settings.tracks = tracks;
        settings.mic_noise_reduction = NoiseReduction::off;
        auto setup = audio::set_up_audio(settings);
        if (!setup) {
            state.SkipWithError(setup.error().to_string().c_str());
            return;
        }
        std::atomic<std::size_t> packets{0};
        std::vector<PacketSink> sinks;
        for (std::size_t i = 0; i < setup->tracks.size(); ++i) {
            sinks.push_back([&packets](AvPacketPtr) { ++packets; });
        }
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Threads of earlier runs are gone; their CPU stays out of the sums because
        // only threads alive now are read.
        const auto before = cpu_seconds_by_thread();
        const auto started = std::chrono::steady_clock::now();
        {
            auto threads =
                audio::start_audio_threads(std::move(*setup), std::move(sinks), MediaClock::now(), stop, [](std::string) {});
            if (!threads) {
                state.SkipWithError(threads.error().to_string().c_str());
                return;
            }
            std::this_thread::sleep_for(run_time);
            auto after = cpu_seconds_by_thread();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const auto percent = [&](const std::string& name) {
                const auto earlier = before.find(name);
                return 100.0 * (after[name] - (earlier != before.end() ? earlier->second : 0.0)) / wall;
            };
            state.counters["capture_threads_pct"] = percent("audio capture");
            state.counters["pulse_loops_pct"] = percent("pulse main loop");
            state.counters["mix_thread_pct"] = percent("audio mix");
            state.counters["packets_per_s"] = static_cast<double>(packets.load()) / wall;
            stop->store(true);
        }
    }
}

BENCHMARK_CAPTURE(audio_threads_cpu, mixed, Tracks::mixed)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(audio_threads_cpu, separate, Tracks::separate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
