#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/noise_reducer.h"
#include "signals.h"
#include "support/lacking.h"

// The noise reducer with the real suppressor, on real signals.
namespace vastrel::audio {
namespace {

using test::decibels;
using test::mean_square;

constexpr std::size_t rate = 48'000;
constexpr std::size_t chunk_frames = 441;  // irregular against the 480-sample frames

// Runs a mono signal (on both channels) through a fresh reducer and returns the left
// output placed at its input's positions (zeros where nothing came out).
std::vector<float> reduce(NoiseReduction level, const std::vector<float>& mono)
{
    auto reducer = NoiseReducer::open(level);
    EXPECT_TRUE(reducer.has_value());
    if (!reducer) {
        return {};
    }
    constexpr int64_t start = 48'000'000;
    std::vector<float> placed(mono.size(), 0.0f);
    std::vector<float> chunk;
    for (std::size_t begin = 0; begin < mono.size(); begin += chunk_frames) {
        const std::size_t end = std::min(mono.size(), begin + chunk_frames);
        chunk.clear();
        for (std::size_t i = begin; i < end; ++i) {
            chunk.push_back(mono[i]);
            chunk.push_back(mono[i]);
        }
        const auto output = reducer->process(start + static_cast<int64_t>(begin), chunk);
        for (std::size_t i = 0; i < output.samples.size() / 2; ++i) {
            const int64_t at = output.position - start + static_cast<int64_t>(i);
            if (at >= 0 && at < static_cast<int64_t>(placed.size())) {
                placed[static_cast<std::size_t>(at)] = output.samples[2 * i];
            }
        }
    }
    return placed;
}

std::vector<float> slice(const std::vector<float>& samples, double from_s, double to_s)
{
    const auto from = static_cast<std::size_t>(from_s * rate);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(to_s * rate));
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Speech with `lead_s` of silence before and 2 s after, and the same signal with white
// noise 15 dB below the speech added.
struct NoisySpeech {
    std::vector<float> clean;
    std::vector<float> noisy;
    double speech_begin_s = 0.0;
    double speech_end_s = 0.0;
};

NoisySpeech noisy_speech(double lead_s = 2.0)
{
    NoisySpeech signal;
    const std::vector<float> sentence = test::spoken_sentence();
    if (sentence.empty()) {
        return signal;
    }
    signal.speech_begin_s = lead_s;
    signal.clean.assign(static_cast<std::size_t>(lead_s * rate), 0.0f);
    signal.clean.insert(signal.clean.end(), sentence.begin(), sentence.end());
    signal.speech_end_s = static_cast<double>(signal.clean.size()) / rate;
    signal.clean.resize(signal.clean.size() + 2 * rate, 0.0f);
    const auto noise_rms = static_cast<float>(std::sqrt(mean_square(sentence) / std::pow(10.0, 15.0 / 10.0)));
    const std::vector<float> noise = test::white_noise(signal.clean.size(), noise_rms, 7);
    signal.noisy.resize(signal.clean.size());
    for (std::size_t i = 0; i < signal.clean.size(); ++i) {
        signal.noisy[i] = signal.clean[i] + noise[i];
    }
    return signal;
}

// Speech-band power of the 10 ms frames in which the clean speech is active.
double speech_power(const std::vector<float>& clean, const std::vector<float>& signal)
{
    const std::vector<float> band = test::speech_band(signal);
    const std::vector<float> clean_band = test::speech_band(clean);
    double loudest = 0;
    for (std::size_t at = 0; at + 480 <= clean.size(); at += 480) {
        loudest = std::max(loudest, mean_square(slice(clean_band, at / double(rate), (at + 480) / double(rate))));
    }
    double sum = 0;
    std::size_t frames = 0;
    for (std::size_t at = 0; at + 480 <= clean.size(); at += 480) {
        const double from = at / double(rate);
        const double to = (at + 480) / double(rate);
        if (mean_square(slice(clean_band, from, to)) > loudest / 1000.0) {
            sum += mean_square(slice(band, from, to));
            ++frames;
        }
    }
    return frames == 0 ? 0.0 : sum / static_cast<double>(frames);
}

class NoisySpeechThroughReducer : public testing::TestWithParam<NoiseReduction> {};

TEST_P(NoisySpeechThroughReducer, NoiseDropsAndSpeechStays)
{
    const NoiseReduction level = GetParam();
    const NoisySpeech signal = noisy_speech();
    if (signal.clean.empty()) {
        GTEST_SKIP() << vastrel::test::lacking("espeak-ng or sox");
    }
    const std::vector<float> output = reduce(level, signal.noisy);

    // Noise alone, once the suppressor has had a second to learn it, and away from the
    // speech by more than the gate's look-ahead and hold.
    const auto noise_alone = [&](const std::vector<float>& samples) {
        return mean_square(slice(samples, 1.0, signal.speech_begin_s - 0.2)) +
               mean_square(slice(samples, signal.speech_end_s + 0.5, signal.speech_end_s + 2.0));
    };
    const double noise_in = noise_alone(signal.noisy);
    const double noise_out = noise_alone(output);
    const double speech_in = speech_power(signal.clean, signal.clean);
    const double speech_out = speech_power(signal.clean, output);
    if (level == NoiseReduction::low) {
        EXPECT_LT(decibels(noise_out / noise_in), -8.0);
    } else {
        EXPECT_EQ(noise_out, 0.0) << "the gate opened on noise";
    }
    EXPECT_NEAR(decibels(speech_out / speech_in), 0.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, NoisySpeechThroughReducer,
                         testing::Values(NoiseReduction::low, NoiseReduction::medium, NoiseReduction::high,
                                         NoiseReduction::max),
                         [](const auto& info) { return std::string(spelling(info.param, noise_reduction_names)); });

class SpeechSoonAfterTheStart : public testing::TestWithParam<NoiseReduction> {};

// The suppressor learns the noise during the first second of a run; speech that starts
// within it passes the gate all the same.
TEST_P(SpeechSoonAfterTheStart, IsKeptWhileTheNoiseIsLearned)
{
    const NoisySpeech signal = noisy_speech(0.5);
    if (signal.clean.empty()) {
        GTEST_SKIP() << vastrel::test::lacking("espeak-ng or sox");
    }
    const std::vector<float> output = reduce(GetParam(), signal.noisy);
    const double speech_in = speech_power(slice(signal.clean, 0.0, 1.0), slice(signal.clean, 0.0, 1.0));
    const double speech_out = speech_power(slice(signal.clean, 0.0, 1.0), slice(output, 0.0, 1.0));
    std::printf("speech in the first second: %+.1f dB\n", decibels(speech_out / speech_in));
    EXPECT_NEAR(decibels(speech_out / speech_in), 0.0, 3.0);
    // The noise before the speech stays out.
    EXPECT_EQ(mean_square(slice(output, 0.0, signal.speech_begin_s - 0.05)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(GatedLevels, SpeechSoonAfterTheStart,
                         testing::Values(NoiseReduction::medium, NoiseReduction::high, NoiseReduction::max),
                         [](const auto& info) { return std::string(spelling(info.param, noise_reduction_names)); });

struct NoiseCase {
    const char* name;
    float rms;
    double silent_lead_s = 0.0;  // digital silence before the noise, as a stream may start
    // A 30 ms burst 15 dB above the noise this long after it starts, as plugging in a
    // microphone may make; zero: none.
    double burst_s = 0.0;
};

class NoiseAloneThroughMax : public testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseAloneThroughMax, StaysMuted)
{
    const auto lead = static_cast<std::size_t>(GetParam().silent_lead_s * rate);
    std::vector<float> noise(lead, 0.0f);
    std::vector<float> hiss = test::white_noise(8 * rate, GetParam().rms, 11);
    if (GetParam().burst_s > 0.0) {
        const auto burst = static_cast<std::size_t>(GetParam().burst_s * rate);
        for (std::size_t i = burst; i < burst + static_cast<std::size_t>(0.03 * rate); ++i) {
            hiss[i] *= std::pow(10.0f, 15.0f / 20.0f);
        }
    }
    noise.insert(noise.end(), hiss.begin(), hiss.end());
    const std::vector<float> output = reduce(NoiseReduction::max, noise);
    EXPECT_EQ(mean_square(output), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseAloneThroughMax,
                         testing::Values(NoiseCase{"Quiet", 0.001f}, NoiseCase{"Hiss", 0.01f}, NoiseCase{"Loud", 0.1f},
                                         NoiseCase{"AfterSilence", 0.01f, 0.3},
                                         NoiseCase{"BurstWhileLearning", 0.01f, 0.0, 0.03}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that delivers NaN, infinities or wild values for a moment must not leave
// the suppressor broken: the output stays finite and within full scale, and returns
// to what a clean run gives.
TEST(NoiseReducerBadInput, RecoversFromNonFiniteSamples)
{
    const NoisySpeech signal = noisy_speech();
    if (signal.clean.empty()) {
        GTEST_SKIP() << vastrel::test::lacking("espeak-ng or sox");
    }
    std::vector<float> broken = signal.noisy;
    const std::array<float, 5> garbage{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    const auto at = static_cast<std::size_t>(2.5 * rate);  // inside the speech
    for (std::size_t i = 0; i < 2'000; ++i) {
        broken[at + i] = garbage[i % garbage.size()];
    }

    for (const NoiseReduction level : {NoiseReduction::low, NoiseReduction::medium}) {
        const std::vector<float> reference = reduce(level, signal.noisy);
        const std::vector<float> output = reduce(level, broken);
        for (std::size_t i = 0; i < output.size(); ++i) {
            ASSERT_TRUE(std::isfinite(output[i]) && std::abs(output[i]) <= 1.0f) << "sample " << i;
        }
        const double late_reference = speech_power(slice(signal.clean, 4.0, signal.speech_end_s), slice(reference, 4.0, signal.speech_end_s));
        const double late_output = speech_power(slice(signal.clean, 4.0, signal.speech_end_s), slice(output, 4.0, signal.speech_end_s));
        EXPECT_NEAR(decibels(late_output / late_reference), 0.0, 1.0);
    }
}

}  // namespace
}  // namespace vastrel::audio
