/*
 * Checks how SourceBuffer places captured blocks on a timeline of frame positions and how mixing
 * takes them off again. Blocks go in through write_at(), then mix_into() or mix_frame() reads a
 * window at a given position, and the samples, front position and length show what was kept,
 * filled, trimmed or dropped. Positions count stereo frames while lengths count floats, two per
 * frame. Reading consumes audio, so the tests read in ascending order. The last test does both
 * sides at once from two threads.
 */
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mix.h"
#include "audio/source_buffer.h"

namespace vastrel::audio {
namespace {

// A run of `frames` stereo frames whose left and right samples all hold `value`.
std::vector<float> block_of(int64_t frames, float value)
{
    return std::vector<float>(static_cast<std::size_t>(2 * frames), value);
}

struct Write {
    int64_t position;
    int64_t frames;
    float value;
};

struct Probe {
    int64_t position;
    float value;  // expected left and right sample at that position
};

struct WriteCase {
    const char* name;
    std::vector<Write> writes;
    int64_t front_position;
    std::size_t length;
    std::vector<Probe> probes;  // ascending positions
};

class WriteAt : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAt, PlacesBlocks)
{
    const WriteCase& c = GetParam();
    SourceBuffer buffer;
    for (const Write& write : c.writes) {
        buffer.write_at(write.position, block_of(write.frames, write.value));
    }
    // Front and length are checked before the probes, because each probe moves the front of the
    // buffer.
    EXPECT_EQ(buffer.front_position(), c.front_position);
    EXPECT_EQ(buffer.length(), c.length);
    for (const Probe& probe : c.probes) {
        // Two floats make a window of one frame, so each probe reads exactly one position.
        std::vector<float> mix(2, 0.0f);
        buffer.mix_into(probe.position, mix);
        EXPECT_EQ(mix[0], probe.value) << "left at " << probe.position;
        EXPECT_EQ(mix[1], probe.value) << "right at " << probe.position;
    }
}

// Offsets up to 1'920 frames are absorbed by appending the block directly: after 1'000 frames a
// block at 2'920 lands at 1'000, but one at 2'921 gets 1'921 frames (3'842 floats) of silence
// before it. A gap of 480'000 frames or more restarts the buffer at the new block. A larger
// overlap loses its old part: 2'500 to 5'500 over an end of 5'000 adds only 500 frames. The cap
// keeps the newest 480'000 frames, so 550'000 written leave the front at 70'000.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAt,
    testing::Values(
        WriteCase{"EmptyBufferResetsToBlock", {{10'000, 100, 1}}, 10'000, 200, {{9'999, 0}, {10'000, 1}, {10'099, 1}, {10'100, 0}}},
        WriteCase{"SmallGapIsAbsorbed", {{0, 1'000, 1}, {2'000, 100, 2}}, 0, 2'200, {{999, 1}, {1'000, 2}, {1'099, 2}}},
        WriteCase{"GapAtJitterLimitIsAbsorbed", {{0, 1'000, 1}, {2'920, 10, 2}}, 0, 2'020, {{1'000, 2}}},
        WriteCase{"GapBeyondJitterIsSilence", {{0, 1'000, 1}, {5'000, 100, 2}}, 0, 10'200, {{999, 1}, {1'000, 0}, {4'999, 0}, {5'000, 2}, {5'099, 2}}},
        WriteCase{"GapJustBeyondJitterIsSilence", {{0, 1'000, 1}, {2'921, 10, 2}}, 0, 2'000 + 3'842 + 20, {{2'920, 0}, {2'921, 2}}},
        WriteCase{"JumpOfTenSecondsResets", {{0, 10'000, 1}, {500'000, 100, 2}}, 500'000, 200, {{500'000, 2}}},
        WriteCase{"JumpOfExactlyTenSecondsResets", {{0, 10'000, 1}, {490'000, 100, 2}}, 490'000, 200, {{490'000, 2}}},
        WriteCase{"BlockWhollyInThePastIsLeftOut", {{0, 5'000, 1}, {0, 3'000, 2}}, 0, 10'000, {{4'999, 1}, {5'000, 0}}},
        WriteCase{"OverlapIsTrimmed", {{0, 5'000, 1}, {2'500, 3'000, 2}}, 0, 11'000, {{4'999, 1}, {5'000, 2}, {5'499, 2}, {5'500, 0}}},
        WriteCase{"SmallOverlapIsAbsorbed", {{0, 5'000, 1}, {4'000, 100, 2}}, 0, 10'200, {{4'999, 1}, {5'000, 2}, {5'099, 2}}},
        WriteCase{"CapKeepsTenSeconds", {{0, 550'000, 1}}, 70'000, 960'000, {{69'999, 0}, {70'000, 1}, {549'999, 1}}},
        WriteCase{"CapAfterSilenceFill", {{0, 470'000, 1}, {480'000, 20'000, 2}}, 20'000, 960'000, {{469'999, 1}, {470'000, 0}, {480'000, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAt, OddBlockKeepsChannelsInStep)
{
    SourceBuffer buffer;
    // The third float is a left sample without its right partner. If it were kept, 0.5 would land
    // in a right slot and the channels would stay swapped from there on.
    const std::vector<float> odd{0.1f, 0.2f, 0.3f};
    buffer.write_at(0, odd);
    buffer.write_at(1, std::vector<float>{0.5f, 0.6f});
    EXPECT_EQ(buffer.length(), 4u);
    std::vector<float> mix(4, 0.0f);
    buffer.mix_into(0, mix);
    EXPECT_EQ(mix, (std::vector<float>{0.1f, 0.2f, 0.5f, 0.6f}));
}

struct MixCase {
    const char* name;
    int64_t front_position;  // where a block of `frames` frames is placed
    int64_t frames;
    int64_t start;
    std::size_t first_touched;  // mix[first_touched, last_touched) receive the samples
    std::size_t last_touched;
    int64_t front_after;
    std::size_t length_after;
};

class MixInto : public testing::TestWithParam<MixCase> {};

TEST_P(MixInto, AddsTheFrameAndConsumesIt)
{
    constexpr std::size_t n = 1024;
    constexpr float untouched = 0.25f;
    // Far enough from 0 that the first block resets the empty buffer to its position.
    constexpr int64_t base = 100'000;
    const MixCase& c = GetParam();
    // Gain 0.5 on samples of 0.5 adds 0.25 to the 0.25 already in the mix. These values are exact
    // in binary, so the test can compare for equality, and the prefill shows that mix_into() adds
    // and does not overwrite.
    SourceBuffer buffer(0.5f);
    // With zero frames nothing is written, which tests a buffer that has never held data.
    if (c.frames > 0) {
        buffer.write_at(base + c.front_position, block_of(c.frames, 0.5f));
    }
    std::vector<float> mix(2 * n, untouched);
    buffer.mix_into(base + c.start, mix);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const bool touched = i >= c.first_touched && i < c.last_touched;
        ASSERT_EQ(mix[i], touched ? untouched + 0.25f : untouched) << "index " << i;
    }
    EXPECT_EQ(buffer.front_position(), base + c.front_after);
    EXPECT_EQ(buffer.length(), c.length_after);
}

// The mixed frame spans 1'000 to 2'024. A block from 1'500 to 3'500 starts 500 frames in, at index
// 1'000, and keeps 3'500 − 2'024 = 1'476 frames, or 2'952 floats. The front moves to 2'024 even
// when data ended at 2'000 or there was none, so audio arriving late for a spent frame cannot be
// played afterwards. Only a buffer that begins after the frame keeps its front.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixInto,
    testing::Values(
        MixCase{"BufferBeginsInsideFrame", 1'500, 2'000, 1'000, 1'000, 2'048, 2'024, 2'952},
        MixCase{"BufferAlignedWithFrame", 1'000, 2'048, 1'000, 0, 2'048, 2'024, 2'048},
        MixCase{"OldDataDropped", 0, 3'000, 1'000, 0, 2'048, 2'024, 1'952},
        MixCase{"TooLittleDataStillSpendsFrame", 0, 2'000, 1'000, 0, 2'000, 2'024, 0},
        MixCase{"BufferAfterFrameUntouched", 5'000, 100, 1'000, 0, 0, 5'000, 200},
        MixCase{"EmptyBufferGivesSilence", 0, 0, 1'000, 0, 0, 2'024, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MixFrame, SumsSourcesWithGainsWithoutNormalising)
{
    constexpr int64_t n = 1024;
    // +6 dB is a factor of about 1.995, so the microphone's 0.4 becomes 0.798.
    const float mic_gain = std::pow(10.0f, 6.0f / 20.0f);
    auto system = std::make_shared<SourceBuffer>(1.0f);
    auto mic = std::make_shared<SourceBuffer>(mic_gain);
    system->write_at(0, block_of(n, 0.5f));
    mic->write_at(0, block_of(n, 0.4f));

    const std::vector<std::shared_ptr<SourceBuffer>> mic_only{mic};
    // The 7.0 must vanish: unlike mix_into(), mix_frame() starts from a cleared mix.
    std::vector<float> mix(2 * n, 7.0f);
    mix_frame(0, mic_only, mix);
    EXPECT_NEAR(mix[0], 0.798f, 0.001f);

    mic->write_at(n, block_of(n, 0.4f));
    system->write_at(n, block_of(n, 0.5f));
    const std::vector<std::shared_ptr<SourceBuffer>> both{system, mic};
    // The system source was left out of the first mix and still holds frames 0 to n, which must be
    // dropped here. The sum 0.5 + 0.798 = 1.298 passes full scale and is expected unclipped.
    mix_frame(n, both, mix);
    for (const float sample : mix) {
        ASSERT_NEAR(sample, 1.298f, 0.001f);
    }
    // The next frame has no data: the stale sum must not linger.
    mix_frame(2 * n, both, mix);
    for (const float sample : mix) {
        ASSERT_EQ(sample, 0.0f);
    }
}

// A capture thread writing while the mix thread reads: every sample comes out at the
// position it was written for (run under ThreadSanitizer to check the locking).
TEST(SourceBufferThreads, WriterAndMixerKeepPositions)
{
    constexpr int64_t n = 1024;
    constexpr int64_t total = 200 * n;
    // 441 does not divide 1024, so blocks straddle the borders of the mixed frames.
    constexpr int64_t block_frames = 441;
    // Multiples of 1/4096 are exact in float, and a shift of less than 4096 frames changes the
    // value. The right channel holds the negative, so swapped channels show up too.
    const auto value_at = [](int64_t position) { return static_cast<float>(position % 4096) / 4096.0f; };
    auto buffer = std::make_shared<SourceBuffer>();
    std::atomic<int64_t> written{0};

    // Declared after the buffer and the counter, so the jthread joins before either is destroyed,
    // even when a failed assertion leaves the test early. The writer may run far ahead: its
    // 205'065 frames stay below the ten-second cap, so nothing is dropped.
    std::jthread writer([&] {
        std::vector<float> block;
        for (int64_t position = 0; position < total; position += block_frames) {
            block.clear();
            for (int64_t i = 0; i < block_frames; ++i) {
                block.push_back(value_at(position + i));
                block.push_back(-value_at(position + i));
            }
            buffer->write_at(position, block);
            // Published only after write_at() returns. The release store pairs with the acquire
            // load in the mixing loop, so a position seen there means its samples are in the
            // buffer.
            written.store(position + block_frames, std::memory_order_release);
        }
    });

    const std::vector<std::shared_ptr<SourceBuffer>> sources{buffer};
    std::vector<float> mix(2 * n);
    for (int64_t start = 0; start + n <= total; start += n) {
        // Waits for the whole frame, because mixing spends it even if data is short and the late
        // samples would be lost. The last block ends past `total`, so the final wait ends too.
        while (written.load(std::memory_order_acquire) < start + n) {
            std::this_thread::yield();
        }
        mix_frame(start, sources, mix);
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(mix[static_cast<std::size_t>(2 * i)], value_at(start + i)) << "position " << start + i;
            ASSERT_EQ(mix[static_cast<std::size_t>(2 * i + 1)], -value_at(start + i)) << "position " << start + i;
        }
    }
}

}  // namespace
}  // namespace vastrel::audio
