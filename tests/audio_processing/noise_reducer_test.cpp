#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/noise_reducer.h"
#include "signals.h"

namespace vastrel::audio {
namespace {

constexpr int64_t frame_samples = 480;

// A stand-in that keeps the real suppressor's contract (one frame of latency, the
// frame otherwise unchanged) and reports a scripted probability per call, so the
// gate's timing can be checked frame by frame.
class ScriptedSuppressor final : public Suppressor {
public:
    explicit ScriptedSuppressor(std::vector<float> probabilities) : probabilities_(std::move(probabilities)) {}

    float process(std::span<float, suppressor_frame_samples> frame) override
    {
        std::array<float, suppressor_frame_samples> input;
        std::ranges::copy(frame, input.begin());
        std::ranges::copy(previous_, frame.begin());
        previous_ = input;
        const std::size_t call = calls_++;
        return call < probabilities_.size() ? probabilities_[call] : 0.0f;
    }

    std::size_t calls() const { return calls_; }

private:
    std::vector<float> probabilities_;
    std::array<float, suppressor_frame_samples> previous_{};
    std::size_t calls_ = 0;
};

// Feeds a mono signal (both channels) from `position` in chunks of `chunk_frames` and
// gathers the output, checking that each chunk's output continues the previous one.
struct Reduced {
    int64_t first_position = 0;
    std::vector<float> left;   // output left channel from first_position on
    int64_t input_when_first = 0;  // input frames fed when the first output came out
};

Reduced reduce(NoiseReducer& reducer, int64_t position, std::span<const float> mono, std::size_t chunk_frames,
               const std::vector<float>& right_offset = {})
{
    Reduced reduced;
    bool started = false;
    std::vector<float> chunk;
    for (std::size_t begin = 0; begin < mono.size(); begin += chunk_frames) {
        const std::size_t end = std::min(mono.size(), begin + chunk_frames);
        chunk.clear();
        for (std::size_t i = begin; i < end; ++i) {
            const float offset = right_offset.empty() ? 0.0f : right_offset[i];
            chunk.push_back(mono[i] + offset);
            chunk.push_back(mono[i] - offset);
        }
        const auto output = reducer.process(position + static_cast<int64_t>(begin), chunk);
        if (output.samples.empty()) {
            continue;
        }
        if (!started) {
            started = true;
            reduced.first_position = output.position;
            reduced.input_when_first = static_cast<int64_t>(end);
        }
        EXPECT_EQ(output.position, reduced.first_position + static_cast<int64_t>(reduced.left.size()))
            << "output does not continue at input frame " << begin;
        for (std::size_t i = 0; i + 1 < output.samples.size(); i += 2) {
            EXPECT_EQ(output.samples[i], output.samples[i + 1]) << "mono output differs between channels";
            reduced.left.push_back(output.samples[i]);
        }
    }
    return reduced;
}

struct LineUpCase {
    NoiseReduction level;
    std::size_t chunk_frames;
};

class NoiseReducerLineUp : public testing::TestWithParam<LineUpCase> {};

// With a suppressor of one frame of latency, the output lands exactly where its input
// was captured, after the frames the reducer must hold back.
TEST_P(NoiseReducerLineUp, OutputLandsAtTheInputsPosition)
{
    const auto [level, chunk_frames] = GetParam();
    const bool gated = level != NoiseReduction::low;
    NoiseReducer reducer(level, std::make_unique<ScriptedSuppressor>(std::vector<float>(100, 1.0f)));
    constexpr int64_t start = 123'456;
    constexpr std::size_t input_frames = 20'000;
    std::vector<float> mono(input_frames);
    std::vector<float> difference(input_frames);
    for (std::size_t i = 0; i < input_frames; ++i) {
        mono[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
        difference[i] = 0.3f * std::cos(0.003f * static_cast<float>(i));
    }

    const Reduced reduced = reduce(reducer, start, mono, chunk_frames, difference);

    const int64_t frames_needed = gated ? 4 * frame_samples : 2 * frame_samples;
    EXPECT_EQ(reduced.first_position, start);
    EXPECT_GE(reduced.input_when_first, frames_needed);
    EXPECT_LT(reduced.input_when_first - static_cast<int64_t>(chunk_frames), frames_needed);
    const int64_t whole_frames = static_cast<int64_t>(input_frames) / frame_samples;
    EXPECT_EQ(static_cast<int64_t>(reduced.left.size()), (whole_frames - (gated ? 3 : 1)) * frame_samples);
    // A gated level opens with a ramp over the first released frame.
    const std::size_t first_full = gated ? frame_samples : 0;
    for (std::size_t i = first_full; i < reduced.left.size(); ++i) {
        ASSERT_NEAR(reduced.left[i], mono[i], 1e-5f) << "at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoiseReducerLineUp,
                         testing::Values(LineUpCase{NoiseReduction::low, 480}, LineUpCase{NoiseReduction::low, 441},
                                         LineUpCase{NoiseReduction::low, 2'000},
                                         LineUpCase{NoiseReduction::medium, 441},
                                         LineUpCase{NoiseReduction::high, 97},
                                         LineUpCase{NoiseReduction::max, 1'024}));

TEST(NoiseReducer, OffPassesChunksThrough)
{
    NoiseReducer reducer(NoiseReduction::off, nullptr);
    const std::vector<float> chunk{0.1f, -0.2f, 0.3f, 0.4f};
    const auto output = reducer.process(77, chunk);
    EXPECT_EQ(output.position, 77);
    EXPECT_TRUE(std::ranges::equal(output.samples, chunk));
}

struct GateCase {
    NoiseReduction level;
    float probability;  // in frame 10, all other frames 0
    bool opens;
};

class VoiceGate : public testing::TestWithParam<GateCase> {};

TEST_P(VoiceGate, VoiceInOneFrameOpensTheGateAroundIt)
{
    const auto [level, probability, opens] = GetParam();
    std::vector<float> script(40, 0.0f);
    script[10 - 1] = probability;  // frames count from 1 in capture order
    NoiseReducer reducer(level, std::make_unique<ScriptedSuppressor>(script));
    constexpr int64_t start = 5'000;
    const std::vector<float> mono(40 * frame_samples, 0.5f);

    const Reduced reduced = reduce(reducer, start, mono, frame_samples);

    ASSERT_EQ(reduced.first_position, start);
    ASSERT_EQ(reduced.left.size(), 37u * frame_samples);  // released frames 2 to 38
    for (std::size_t i = 0; i < reduced.left.size(); ++i) {
        const std::size_t frame = 2 + i / frame_samples;     // numbered like its capture
        const float k = static_cast<float>(i % frame_samples + 1);
        float gain = 0.0f;
        if (opens && frame == 8) {
            gain = k / frame_samples;
        } else if (opens && frame >= 9 && frame <= 30) {
            gain = 1.0f;
        } else if (opens && frame == 31) {
            gain = 1.0f - k / frame_samples;
        }
        ASSERT_NEAR(reduced.left[i], 0.5f * gain, 1e-6f) << "released frame " << frame << " sample " << k;
    }
}

// A muted microphone delivers zeros all day: past the frames the suppressor needs to
// hand back silence, they skip it; the output is the same silence, then the sound.
TEST(NoiseReducer, LongDigitalSilenceSkipsTheSuppressorAndStaysInLine)
{
    auto owned = std::make_unique<ScriptedSuppressor>(std::vector<float>{});
    const ScriptedSuppressor& suppressor = *owned;
    NoiseReducer reducer(NoiseReduction::low, std::move(owned));
    std::vector<float> mono(30 * frame_samples, 0.0f);
    std::fill(mono.begin() + 20 * frame_samples, mono.end(), 0.5f);

    const Reduced reduced = reduce(reducer, 0, mono, 1'440);

    EXPECT_EQ(suppressor.calls(), 3u + 10u) << "the first silent frames, then every frame with sound";
    ASSERT_EQ(reduced.first_position, 0);
    ASSERT_EQ(reduced.left.size(), 29u * frame_samples);
    for (std::size_t i = 0; i < reduced.left.size(); ++i) {
        ASSERT_EQ(reduced.left[i], i < 20 * frame_samples ? 0.0f : 0.5f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceGate,
                         testing::Values(GateCase{NoiseReduction::medium, 0.5f, true},
                                         GateCase{NoiseReduction::medium, 0.49f, false},
                                         GateCase{NoiseReduction::high, 0.8f, true},
                                         GateCase{NoiseReduction::high, 0.79f, false},
                                         GateCase{NoiseReduction::max, 0.95f, true},
                                         GateCase{NoiseReduction::max, 0.94f, false},
                                         GateCase{NoiseReduction::max, 1.0f, true}));

}  // namespace
}  // namespace vastrel::audio
