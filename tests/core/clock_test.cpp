/*
 * Checks the integer arithmetic between the monotonic clock in 100 ns ticks, audio positions at 48
 * kHz and video frame slots. Many of the divisions do not come out even, so the expected values
 * fix the rounding: conversions truncate, except first_frame_slot, which rounds up and stops at
 * zero. The last test uses spans long enough to overflow a plain 64-bit product.
 */
#include "core/clock.h"

#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

constexpr int64_t second = MediaClock::ticks_per_second;

TEST(MediaClock, FollowsTheMonotonicClockInHundredNanosecondTicks)
{
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t first = MediaClock::now();
    const int64_t second_reading = MediaClock::now();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);

    const auto ticks = [](const timespec& ts) { return ts.tv_sec * second + ts.tv_nsec / 100; };
    EXPECT_LE(ticks(before), first);
    EXPECT_LE(first, second_reading);
    EXPECT_LE(second_reading, ticks(after));
}

TEST(MediaClock, AudioEpochIsOneFramePeriodEarlier)
{
    // 10,000,000 / 60 is 166,666.67, and the fraction is dropped.
    const struct {
        uint32_t fps;
        int64_t expected;
    } cases[] = {{60, -166'666}, {144, -69'444}, {30, -333'333}, {1, -second}};
    for (const auto& c : cases) {
        EXPECT_EQ(audio_epoch(1'000'000'000, c.fps), 1'000'000'000 + c.expected) << c.fps;
    }
}

TEST(MediaClock, ConvertsBetweenClockAndTimelines)
{
    const int64_t t0 = 5 * second;
    const int64_t t0a = audio_epoch(t0, 60);
    EXPECT_EQ(clock_to_sample_position(t0a + second, t0a), 48'000);
    EXPECT_EQ(clock_to_sample_position(t0a + 208, t0a), 0);   // 0.998 samples truncates
    EXPECT_EQ(clock_to_sample_position(t0a + 209, t0a), 1);
    EXPECT_EQ(clock_to_sample_position(t0a - 209, t0a), -1);  // toward zero, not down
    EXPECT_EQ(clock_to_sample_position(t0a - 208, t0a), 0);

    EXPECT_EQ(sample_frames_to_ticks(48'000), second);
    EXPECT_EQ(sample_frames_to_ticks(480), 100'000);
    EXPECT_EQ(sample_frames_to_ticks(1), 208);

    EXPECT_EQ(frame_slot_due(t0, 0, 60), t0);
    EXPECT_EQ(frame_slot_due(t0, 1, 60), t0 + 166'666);
    EXPECT_EQ(frame_slot_due(t0, 3, 60), t0 + 500'000);

    EXPECT_EQ(current_frame_slot(t0 + second, t0, 60), 60);
    // Slot 1 begins at 166,666.67 ticks. frame_slot_due cuts that to 166,666, where
    // current_frame_slot still says 0, so the two are not exact inverses.
    EXPECT_EQ(current_frame_slot(t0 + 166'666, t0, 60), 0);
    EXPECT_EQ(current_frame_slot(t0 + 166'667, t0, 60), 1);
    EXPECT_EQ(current_frame_slot(t0 - 166'667, t0, 60), -1);
}

TEST(MediaClock, FirstFrameSlotRoundsUpAndNeverPrecedesTheEpoch)
{
    const int64_t t0 = 7 * second;
    // A moment just past a slot's start belongs to the next slot: 1 × 60 / 10,000,000 rounds up to
    // 1, and a time before the epoch gives 0.
    const struct {
        int64_t elapsed;
        int64_t slot;
    } cases[] = {{-second, 0}, {0, 0}, {1, 1}, {166'666, 1}, {166'667, 2}, {second, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(first_frame_slot(t0 + c.elapsed, t0, 60), c.slot) << c.elapsed;
    }
}

TEST(MediaClock, ConversionsDoNotOverflowOverLongSpans)
{
    // A year of recording: the 64-bit product (ticks × 48000) would overflow.
    const int64_t year = 365LL * 24 * 3600 * second;
    EXPECT_EQ(clock_to_sample_position(year, 0), 365LL * 24 * 3600 * 48'000);
    EXPECT_EQ(current_frame_slot(year, 0, 240), 365LL * 24 * 3600 * 240);
    EXPECT_EQ(first_frame_slot(year, 0, 240), 365LL * 24 * 3600 * 240);
    const int64_t slots = 365LL * 24 * 3600 * 60;
    // 10,000,000 / 60 is 166,666 with remainder 40, and 40/60 is 4/6 of a tick per slot.
    EXPECT_EQ(frame_slot_due(0, slots, 60), slots * 166'666 + slots * 4 / 6);
    // The input times 10,000,000 does not fit in 64 bits. The expectation uses the reduced ratio
    // 10,000/48, whose product of about 7.7e18 does.
    EXPECT_EQ(sample_frames_to_ticks(std::numeric_limits<int64_t>::max() / 48'000 * 4),
              std::numeric_limits<int64_t>::max() / 48'000 * 4 * 10'000 / 48);
}

}  // namespace
}  // namespace vastrel
