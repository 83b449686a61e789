// CPU cost of the audio path: the microphone's noise reducer per 10 ms chunk, and
// mixing plus AAC encoding per 1024-sample frame. "core_percent" is the share of one
// core the work takes when it runs in real time (two tracks for the encoder).
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/mix.h"
#include "audio/noise_reducer.h"
#include "audio/source_buffer.h"
#include "ff/aenc.h"

namespace {

using vastrel::NoiseReduction;

// A voice-like test signal: a few harmonics with a syllable rhythm over hiss.
std::vector<float> test_signal(std::size_t frames)
{
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 0.01f);
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48'000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
        double voice = 0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic) {
            voice += std::sin(2.0 * std::numbers::pi * 180.0 * harmonic * t) / harmonic;
        }
        const auto sample = static_cast<float>(0.2 * envelope * voice);
        stereo[2 * i] = sample + hiss(random);
        stereo[2 * i + 1] = sample + hiss(random);
    }
    return stereo;
}

// value / seconds, inverted: CPU seconds per second of audio, as a percentage.
benchmark::Counter core_percent(benchmark::State& state, double audio_seconds_per_iteration)
{
    return benchmark::Counter(static_cast<double>(state.iterations()) * audio_seconds_per_iteration / 100.0,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NoiseReducerProcess(benchmark::State& state)
{
    const auto level = static_cast<NoiseReduction>(state.range(0));
    auto reducer = vastrel::audio::NoiseReducer::open(level);
    if (!reducer) {
        state.SkipWithError(reducer.error().to_string().c_str());
        return;
    }
    constexpr std::size_t chunk_frames = 480;  // 10 ms, as the capture delivers it
    const std::vector<float> signal = test_signal(48'000 * 10);
    const std::size_t chunks = signal.size() / (2 * chunk_frames);
    int64_t position = 0;
    std::size_t chunk = 0;
    for (auto _ : state) {
        const std::span<const float> input(signal.data() + 2 * chunk_frames * chunk, 2 * chunk_frames);
        const auto output = reducer->process(position, input);
        benchmark::DoNotOptimize(output.samples.data());
        position += chunk_frames;
        chunk = (chunk + 1) % chunks;
    }
    state.counters["core_percent"] = core_percent(state, 0.010);
}
BENCHMARK(BM_NoiseReducerProcess)
    ->ArgName("level")
    ->Arg(static_cast<int>(NoiseReduction::low))
    ->Arg(static_cast<int>(NoiseReduction::max));

// One track frame: the capture side writes 1024 frames per source, the mix thread mixes
// them and encodes the result. core_percent counts two such tracks in real time.
void BM_MixAndEncodeFrame(benchmark::State& state)
{
    const auto source_count = static_cast<std::size_t>(state.range(0));
    auto encoder = vastrel::ff::AacEncoder::open(192'000);
    if (!encoder) {
        state.SkipWithError(encoder.error().to_string().c_str());
        return;
    }
    const auto n = static_cast<std::size_t>(encoder->frame_size());
    std::vector<std::shared_ptr<vastrel::audio::SourceBuffer>> sources;
    for (std::size_t i = 0; i < source_count; ++i) {
        sources.push_back(std::make_shared<vastrel::audio::SourceBuffer>(i == 0 ? 1.0f : 1.995f));
    }
    const std::vector<float> signal = test_signal(48'000 * 10);
    const std::size_t frames = signal.size() / (2 * n);
    std::vector<float> mix(2 * n);
    std::size_t packets = 0;
    const vastrel::PacketSink sink = [&](vastrel::AvPacketPtr) { ++packets; };
    int64_t position = 0;
    for (auto _ : state) {
        const std::span<const float> input(signal.data() + 2 * n * static_cast<std::size_t>((position / n) % frames), 2 * n);
        for (const auto& source : sources) {
            source->write_at(position, input);
        }
        vastrel::audio::mix_frame(position, sources, mix);
        if (!encoder->encode(position, mix, sink)) {
            state.SkipWithError("encode failed");
            return;
        }
        position += static_cast<int64_t>(n);
    }
    benchmark::DoNotOptimize(packets);
    state.counters["core_percent"] = core_percent(state, 2.0 * static_cast<double>(n) / 48'000.0);
}
BENCHMARK(BM_MixAndEncodeFrame)->ArgName("sources")->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
