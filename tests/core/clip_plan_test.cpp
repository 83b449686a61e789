/*
 * Tests the step between the packet backlog and the file: plan_clip picks the range and the
 * packets, and interleave_clip hands them to a write callback in time order. The range starts at
 * the first keyframe of the video snapshot and ends after its last frame; audio is cut to the same
 * span in its own time base. The plan lists the video input first, then the audio tracks, and each
 * input carries the offset to subtract from its timestamps. The packets are built by hand without
 * media data, so neither an encoder nor a file is needed.
 */
#include "core/clip_plan.h"

#include <gtest/gtest.h>

namespace vastrel {
namespace {

StreamDescription description(AVRational time_base)
{
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(AvCodecParametersPtr(avcodec_parameters_alloc())),
                             time_base};
}

EncodedPacket packet(int64_t pts, bool key, int64_t duration = 1)
{
    AvPacketPtr p(av_packet_alloc());
    // Equal pts and dts mean that decode order is display order, as in a stream without B-frames.
    p->pts = pts;
    p->dts = pts;
    p->duration = duration;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return make_encoded_packet(std::move(p));
}

// Audio packets every `step` ticks from `first`, `count` of them.
StreamSnapshot audio_run(int64_t first, int64_t step, int64_t count)
{
    StreamSnapshot snapshot{description({1, 48000}), {}};
    for (int64_t i = 0; i < count; ++i) {
        snapshot.packets.push_back(packet(first + i * step, true, step));
    }
    return snapshot;
}

struct PlanCase {
    const char* name;
    int fps;
    int64_t first_video_pts;  // non-keyframes up to the keyframe
    int64_t keyframe_pts;
    int64_t last_video_pts;
    StreamSnapshot audio;
    // start and end are in video ticks, end being exclusive; audio_offset is start in audio ticks.
    int64_t start, end, audio_offset;
    std::optional<std::pair<int64_t, int64_t>> audio_first_last;  // none: no audio packets
    double seconds;
};

TEST(ClipPlan, StartsAtTheFirstKeyframeAndCutsAudioToTheVideoRange)
{
    // In the AAC case the keyframe at 600/60 = 10 s is 480,000 audio ticks and the end at 7800/60
    // = 130 s is 6,240,000. Packets count by where they start, so the first is 469 × 1024 =
    // 480,256 and the last 6093 × 1024 = 6,239,232.
    const PlanCase cases[] = {
        {"two minutes at 60 fps", 60, 590, 600, 7799, audio_run(400'000, 1000, 5900),
         600, 7800, 480'000, {{480'000, 6'239'000}}, 120.0},
        {"AAC-sized packets", 60, 590, 600, 7799, audio_run(-1024, 1024, 7000),
         600, 7800, 480'000, {{480'256, 6'239'232}}, 120.0},
        {"keyframe first", 30, 30, 30, 89, audio_run(0, 1024, 200), 30, 90, 48'000, {{48'128, 143'360}}, 2.0},
        {"audio only before the keyframe", 60, 590, 600, 7799, audio_run(0, 1000, 480), 600, 7800, 480'000,
         std::nullopt, 120.0},
        {"audio only after the end", 60, 590, 600, 7799, audio_run(6'240'000, 1000, 10), 600, 7800, 480'000,
         std::nullopt, 120.0},
        {"no audio packets", 60, 600, 600, 600, audio_run(0, 1, 0), 600, 601, 480'000, std::nullopt, 1.0 / 60},
        {"last frame without a duration", 60, 600, 600, 719, audio_run(0, 1000, 1000), 600, 720, 480'000,
         {{480'000, 575'000}}, 2.0},
    };
    for (const PlanCase& c : cases) {
        StreamSnapshot video{description({1, c.fps}), {}};
        for (int64_t pts = c.first_video_pts; pts <= c.last_video_pts; ++pts) {
            const bool key = pts >= c.keyframe_pts && (pts - c.keyframe_pts) % 120 == 0;
            // A case name ending in "duration" switches the packet durations to 0. Renaming that
            // case would leave it passing without testing the missing duration, as a duration of 1
            // gives the same end of 720.
            video.packets.push_back(packet(pts, key, std::string_view(c.name).ends_with("duration") ? 0 : 1));
        }
        const std::vector<StreamSnapshot> audio{c.audio};
        const auto plan = plan_clip(video, audio);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->start, c.start) << c.name;
        EXPECT_EQ(plan->end, c.end) << c.name;
        EXPECT_DOUBLE_EQ(plan->seconds, c.seconds) << c.name;
        ASSERT_EQ(plan->inputs.size(), 2u);
        const ClipInput& video_input = plan->inputs[0];
        EXPECT_EQ(video_input.offset, c.start) << c.name;
        EXPECT_EQ(video_input.packets.front()->pts, c.keyframe_pts) << c.name;
        EXPECT_EQ(video_input.packets.back()->pts, c.last_video_pts) << c.name;
        const ClipInput& audio_input = plan->inputs[1];
        EXPECT_EQ(audio_input.offset, c.audio_offset) << c.name;
        if (c.audio_first_last) {
            ASSERT_FALSE(audio_input.packets.empty()) << c.name;
            EXPECT_EQ(audio_input.packets.front()->pts, c.audio_first_last->first) << c.name;
            EXPECT_EQ(audio_input.packets.back()->pts, c.audio_first_last->second) << c.name;
        } else {
            EXPECT_TRUE(audio_input.packets.empty()) << c.name;
        }
    }
}

TEST(ClipPlan, NeedsAKeyframe)
{
    StreamSnapshot video{description({1, 60}), {}};
    // The first pass plans an empty video stream, the second one with 300 non-keyframes; both have
    // to give the same error.
    for (const bool with_packets : {false, true}) {
        if (with_packets) {
            for (int64_t pts = 0; pts < 300; ++pts) {
                video.packets.push_back(packet(pts, false));
            }
        }
        const auto plan = plan_clip(video, {});
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().to_string(), "the backlog holds no keyframe yet");
    }
}

TEST(ClipPlan, InterleavesByTimeWithVideoFirstOnTies)
{
    // 1/60 s = 800 ticks of 1/48000: every video packet ties with an audio packet.
    StreamSnapshot video{description({1, 60}), {packet(10, true), packet(11, false), packet(12, false)}};
    const std::vector<StreamSnapshot> audio{
        {description({1, 48000}), {packet(8000, true, 800), packet(8800, true, 800), packet(9600, true, 800)}},
        {description({1, 48000}), {packet(8000, true, 800), packet(8799, true, 800)}},
    };
    const auto plan = plan_clip(video, audio);
    ASSERT_TRUE(plan);

    std::vector<std::pair<std::size_t, int64_t>> order;
    // The callback gets the packet with its original timestamp and the offset separately, and the
    // subtraction is left to it.
    ASSERT_TRUE(interleave_clip(*plan, [&](std::size_t index, const AVPacket& p, int64_t offset) -> Result<> {
        order.emplace_back(index, p.pts - offset);
        return {};
    }));
    // After the offsets 10 and 8000 are subtracted, one video tick equals 800 audio ticks. Ties go
    // to the lower input index, and 799 of input 2 comes just before video frame 1.
    const std::vector<std::pair<std::size_t, int64_t>> expected{
        {0, 0}, {1, 0}, {2, 0}, {2, 799}, {0, 1}, {1, 800}, {0, 2}, {1, 1600}};
    EXPECT_EQ(order, expected);
}

TEST(ClipPlan, InterleavingStopsAtTheFirstFailedWrite)
{
    StreamSnapshot video{description({1, 60}), {packet(0, true), packet(1, false), packet(2, false)}};
    const auto plan = plan_clip(video, {});
    ASSERT_TRUE(plan);
    int writes = 0;
    const auto result = interleave_clip(*plan, [&](std::size_t, const AVPacket&, int64_t) -> Result<> {
        // Failing on the second of three packets shows both that the first error ends the loop and
        // that it is passed on unchanged.
        return ++writes == 2 ? Result<>(fail("disk on fire")) : Result<>();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "disk on fire");
    EXPECT_EQ(writes, 2);
}

}  // namespace
}  // namespace vastrel
