// CPU cost of capturing system audio in real time: one "audio capture" thread records
// for the given seconds while a consumer drains its buffer as the mix thread would.
// Prints this process's CPU seconds (all threads, the sound server's client threads
// included). bench/system-audio-cpu runs it on both sound servers.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "config/config.h"
#include "core/clock.h"
#include "notify/log.h"
#include "support/process_usage.h"

using vastrel::bench::cpu_seconds;

int main(int argc, char** argv)
{
    using namespace vastrel;
    // The log says which capture path is in use.
    log::init_logging(log_file_path());
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto buffer = std::make_shared<audio::SourceBuffer>(1.0f);
    const int64_t t0a = MediaClock::now();
    const double cpu_before = cpu_seconds();

    std::jthread capture([buffer, t0a, stop] {
        audio::run_capture({{audio::SourceKind::system_audio, {}}, NoiseReduction::off, buffer, t0a},
                           audio::StopFlag(stop));
    });
    std::vector<float> frame(2 * 1024);
    std::size_t drained_frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t front = buffer->front_position();
        const std::size_t available = buffer->length();
        for (std::size_t taken = 0; taken + frame.size() <= available; taken += frame.size()) {
            buffer->mix_into(front + static_cast<int64_t>(taken / 2), frame);
            drained_frames += frame.size() / 2;
        }
    }
    stop->store(true);
    capture.join();
    std::printf("capture process: %.3f CPU s in %d s (%.2f %% of one core), %.1f s of audio captured\n",
                cpu_seconds() - cpu_before, seconds, 100.0 * (cpu_seconds() - cpu_before) / seconds,
                static_cast<double>(drained_frames) / 48000.0);
    return 0;
}
