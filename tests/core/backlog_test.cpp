/*
 * Pushes packets into backlogs and checks which of them a snapshot still holds. A push sets a
 * limit, the new pts minus the window in ticks, and drops what lies before the last keyframe at or
 * before that limit; forget_before cuts at a given pts whether or not a keyframe is there. Two
 * tests run a simple model beside the stream and compare after every push. The packet backlog
 * tests join one video stream with audio streams, feed them directly or through sinks, and check
 * byte counts, lifetime and use from several threads.
 */
#include "core/backlog.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

// The codec parameters stay as allocated. What the tests vary is the time base, which together
// with the seconds gives the window in ticks.
StreamDescription description(AVRational time_base)
{
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(
                                 AvCodecParametersPtr(avcodec_parameters_alloc())),
                             time_base};
}

// The payload is not filled here, so a test that compares bytes has to write them before it pushes
// the packet. The default size suits the tests that look at timing alone.
AvPacketPtr packet(int64_t pts, bool key, int size = 16)
{
    AvPacketPtr p(av_packet_alloc());
    EXPECT_EQ(av_new_packet(p.get(), size), 0);
    p->pts = pts;
    p->dts = pts;
    p->duration = 1;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return p;
}

std::vector<int64_t> pts_of(const PacketSnapshot& snapshot)
{
    std::vector<int64_t> result;
    for (const EncodedPacket& p : snapshot) {
        result.push_back(p->pts);
    }
    return result;
}

TEST(StreamBacklog, WindowTicksFollowTheTimeBase)
{
    // The window is seconds × den / num, rounded down: 10 × 60000 / 1001 is 599.4 and gives 599.
    // The last case yields 360,000,000,000,000 ticks, far past 32 bits, so the product must be
    // formed in 64 bits.
    const struct {
        AVRational time_base;
        uint32_t seconds;
        int64_t window_ticks;
    } cases[] = {
        {{1, 60}, 120, 7200},
        {{1, 48000}, 124, 5'952'000},
        {{1, 144}, 1, 144},
        {{1001, 60000}, 10, 599},  // truncated
        {{1, 90000}, 4'000'000'000u, 360'000'000'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamBacklog(description(c.time_base), c.seconds).window_ticks(), c.window_ticks);
    }
}

TEST(PacketBacklog, AudioStreamsKeepFourSecondsMore)
{
    // Video gets the 120 seconds asked for, 120 × 60 = 7200 ticks, and audio gets 124 seconds, 124
    // × 48000 = 5,952,000 ticks.
    const PacketBacklog backlog(description({1, 60}), {description({1, 48000}), description({1, 48000})}, 120);
    EXPECT_EQ(backlog.video().window_ticks(), 7200);
    ASSERT_EQ(backlog.audio_count(), 2u);
    EXPECT_EQ(backlog.audio(0).window_ticks(), 5'952'000);
    EXPECT_EQ(backlog.audio(1).window_ticks(), 5'952'000);
    EXPECT_EQ(backlog_bytes(backlog), 0u);
}

TEST(StreamBacklog, TrimsToTheLastKeyframeBeforeTheWindow)
{
    StreamBacklog stream(description({1, 60}), 120);
    for (int64_t pts = 0; pts < 10'000; ++pts) {
        stream.push(packet(pts, pts % 120 == 0));
    }
    const PacketSnapshot snapshot = stream.snapshot();
    ASSERT_FALSE(snapshot.empty());
    // The last push is pts 9999, so the limit is 9999 − 7200 = 2799. Keyframes come every 120
    // ticks, and the last one at or before the limit is 23 × 120 = 2760. The backlog thus holds 39
    // ticks more than the window, so that it can start with a keyframe.
    EXPECT_EQ(snapshot.front()->pts, 2760);
    EXPECT_TRUE(snapshot.front()->flags & AV_PKT_FLAG_KEY);
    EXPECT_EQ(snapshot.back()->pts, 9999);
    EXPECT_EQ(snapshot.size(), 10'000u - 2760u);
}

TEST(StreamBacklog, KeepsEverythingUntilAKeyframeHasExpired)
{
    // With a time base of one second and a window of 100, the limit is the last pts minus 100. A
    // keyframe exactly on the limit counts as expired: a last pts of 140 gives limit 40, so a
    // keyframe at 40 becomes the front, while one at 41 leaves the older keyframe at 0 in place.
    // Without an expired keyframe nothing is dropped, even packets far older than the window.
    const struct {
        const char* name;
        std::vector<std::pair<int64_t, bool>> pushes;  // pts, keyframe
        std::vector<int64_t> kept;
    } cases[] = {
        {"only non-keyframes", {{0, false}, {50, false}, {100, false}, {200, false}}, {0, 50, 100, 200}},
        {"first keyframe still inside", {{0, false}, {10, false}, {95, true}, {190, false}}, {0, 10, 95, 190}},
        {"first keyframe just expired", {{0, false}, {10, false}, {95, true}, {195, false}}, {95, 195}},
        {"expired keyframe at the front stays", {{0, true}, {50, false}, {200, false}}, {0, 50, 200}},
        {"packets before the first keyframe go", {{0, false}, {5, true}, {150, false}}, {5, 150}},
        {"limit exactly on a keyframe", {{0, true}, {40, true}, {80, false}, {140, false}}, {40, 80, 140}},
        {"keyframe one tick inside", {{0, true}, {41, true}, {140, false}}, {0, 41, 140}},
    };
    for (const auto& c : cases) {
        StreamBacklog stream(description({1, 1}), 100);
        for (const auto& [pts, key] : c.pushes) {
            stream.push(packet(pts, key));
        }
        EXPECT_EQ(pts_of(stream.snapshot()), c.kept) << c.name;
    }
}

TEST(StreamBacklog, AudioKeepsTheWindowPlusAtMostOnePacket)
{
    StreamBacklog stream(description({1, 48000}), 1);
    for (int64_t pts = 0; pts <= 100 * 1024; pts += 1024) {
        stream.push(packet(pts, true));
    }
    const PacketSnapshot snapshot = stream.snapshot();
    // limit = 102400 − 48000 = 54400; the last packet at or before it starts at 54272.
    EXPECT_EQ(snapshot.front()->pts, 54272);
    EXPECT_EQ(snapshot.back()->pts, 102400);
}

// The straightforward rule: walk from the front while pts ≤ limit, cut at the last
// keyframe seen. The backlog resumes its walk between pushes; both must agree, also when
// timestamps jump or step back.
TEST(StreamBacklog, MatchesAFreshWalkForIrregularTimestamps)
{
    // The fixed seed repeats the same sequence, so the run and push printed by a failure are
    // enough to find it again.
    std::mt19937 random(12345);
    for (int run = 0; run < 50; ++run) {
        StreamBacklog stream(description({1, 10}), 3);
        std::deque<std::pair<int64_t, bool>> model;
        int64_t pts = 0;
        for (int i = 0; i < 400; ++i) {
            // A step lies between −9 and +6 ticks but is positive on average, so time still moves
            // on and the window of 30 ticks passes over many keyframes in 400 pushes.
            pts += static_cast<int64_t>(random() % 7) - (random() % 10 == 0 ? 9 : 0);
            const bool key = random() % 5 == 0;
            stream.push(packet(pts, key));

            model.emplace_back(pts, key);
            // The limit follows the packet just pushed, not the highest pts so far, so it can move
            // back too. What was cut earlier does not return.
            const int64_t limit = pts - 30;
            std::size_t cut = 0;
            // The walk ends at the first pts past the limit, even if a later packet lies below it
            // again: with limit 36, a packet at 40 hides a keyframe at 35 behind it. A cut of 0
            // means that nothing goes.
            for (std::size_t j = 0; j < model.size() && model[j].first <= limit; ++j) {
                if (model[j].second) {
                    cut = j;
                }
            }
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(cut));

            std::vector<int64_t> expected;
            for (const auto& entry : model) {
                expected.push_back(entry.first);
            }
            ASSERT_EQ(pts_of(stream.snapshot()), expected) << "run " << run << " push " << i;
        }
    }
}

// Packets of a few hundred kilobytes share a block with their neighbours, so trimming and
// forgetting cut through blocks. What stays must be exactly the model's packets, each with
// its own bytes, and the byte count must follow.
TEST(StreamBacklog, TrimsAndForgetsAcrossBlocks)
{
    struct Held {
        int64_t pts;
        bool key;
        int size;
    };
    std::mt19937 random(678);
    const int sizes[] = {16, 200'000, 700'000};
    for (int run = 0; run < 20; ++run) {
        StreamBacklog stream(description({1, 10}), 3);
        std::deque<Held> model;
        int64_t pts = 0;
        for (int i = 0; i < 300; ++i) {
            // Steps are 0 to 6 here, so pts do not fall. That lets the model forget with a plain
            // filter on pts and still lose packets from the front alone.
            pts += static_cast<int64_t>(random() % 7);
            const Held sent{pts, random() % 5 == 0, sizes[random() % 3]};
            AvPacketPtr p = packet(sent.pts, sent.key, sent.size);
            // The payload repeats the low byte of the pts, 44 for pts 300, so bytes taken from a
            // neighbour with another pts show at either end. It has to be filled before the push,
            // which takes the packet away.
            std::fill_n(p->data, sent.size, static_cast<uint8_t>(sent.pts));
            stream.push(std::move(p));

            model.push_back(sent);
            std::size_t cut = 0;
            for (std::size_t j = 0; j < model.size() && model[j].pts <= pts - 30; ++j) {
                cut = model[j].key ? j : cut;
            }
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(cut));
            if (random() % 40 == 0) {
                // The forget point lies 0 to 19 ticks behind the newest pts, inside the window of
                // 30. The newest packet therefore stays, and the front may become a non-keyframe
                // from which later trimming has to go on.
                const int64_t forget = pts - static_cast<int64_t>(random() % 20);
                stream.forget_before(forget);
                std::erase_if(model, [forget](const Held& held) { return held.pts < forget; });
            }

            const PacketSnapshot snapshot = stream.snapshot();
            ASSERT_EQ(snapshot.size(), model.size()) << "run " << run << " push " << i;
            uint64_t bytes = 0;
            for (std::size_t j = 0; j < model.size(); ++j) {
                const AVPacket held = snapshot[j].view();
                ASSERT_EQ(held.pts, model[j].pts) << "run " << run << " push " << i;
                ASSERT_EQ(held.size, model[j].size);
                ASSERT_EQ(held.data[0], static_cast<uint8_t>(held.pts));
                ASSERT_EQ(held.data[held.size - 1], static_cast<uint8_t>(held.pts));
                bytes += static_cast<uint64_t>(held.size);
            }
            ASSERT_EQ(stream.bytes(), bytes);
        }
    }
}

TEST(StreamBacklog, SnapshotOutlivesTrimming)
{
    StreamBacklog stream(description({1, 1}), 10);
    AvPacketPtr first = packet(0, true, 1000);
    std::fill_n(first->data, 1000, uint8_t{0xAB});
    stream.push(std::move(first));
    const PacketSnapshot snapshot = stream.snapshot();

    // It takes two pushes to drop the first packet. Pts 20 puts the limit at 10, and the keyframe
    // at 0 is still the last one before it; pts 40 puts it at 30, and the keyframe at 20 takes
    // over.
    stream.push(packet(20, true));
    stream.push(packet(40, true));
    ASSERT_EQ(stream.snapshot().front()->pts, 20);

    // Only the snapshot holds the first packet now; its payload is intact.
    EXPECT_EQ(snapshot.front()->size, 1000);
    EXPECT_EQ(snapshot.front().view().data[999], 0xAB);
}

// A clip saved up to 5 s (pts 300); recording went on meanwhile to pts 420. The
// backlog keeps only what came after the clip, and trims on as before.
TEST(PacketBacklog, ForgettingASavedClipKeepsWhatCameAfterIt)
{
    PacketBacklog backlog(description({1, 60}), {description({1, 48000})}, 120);
    int64_t next = 0;
    const auto push_until = [&](int64_t video_end) {
        // The counter is a reference to next, so each call goes on where the one before stopped
        // and no pts is pushed twice. A frame lasts 48000 / 60 = 800 audio ticks.
        for (int64_t& pts = next; pts < video_end; ++pts) {
            backlog.video().push(packet(pts, pts % 120 == 0));
            backlog.audio(0).push(packet(pts * 800, true));  // one audio packet per frame
        }
    };
    push_until(421);
    backlog.forget_before(300);

    const PacketSnapshot video = backlog.video().snapshot();
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front()->pts, 300);  // what came meanwhile stays, keyframe or not
    EXPECT_EQ(video.back()->pts, 420);
    EXPECT_TRUE(backlog.video().holds_keyframe());  // the one at 360
    // forget_before takes video ticks, and the audio stream is cut at the same moment in its own
    // time base: 300 × 800. Frames 300 to 420 leave 121 audio packets.
    EXPECT_EQ(backlog.audio(0).snapshot().front()->pts, 300 * 800);
    EXPECT_EQ(backlog.audio(0).snapshot().size(), 121u);

    // Forgetting everything: no keyframe until the next one comes.
    backlog.forget_before(421);
    EXPECT_TRUE(backlog.video().snapshot().empty());
    EXPECT_FALSE(backlog.video().holds_keyframe());
    EXPECT_EQ(backlog_bytes(backlog), 0u);
    // This pushes 421 to 479, between the keyframes at 360 and 480. The next call adds pts 480
    // alone, which is the first keyframe since everything was forgotten.
    push_until(480);
    EXPECT_FALSE(backlog.video().holds_keyframe());
    push_until(481);
    EXPECT_TRUE(backlog.video().holds_keyframe());

    // Trimming goes on from the first keyframe past the window.
    push_until(481 + 7200 + 121);
    // The last pts is 7801, so the limit is 601 and the last keyframe at or before it is 600. The
    // packets from 421 on, which had no keyframe in front, went when the keyframe at 480 expired.
    EXPECT_EQ(backlog.video().snapshot().front()->pts, 600);
}

TEST(StreamBacklog, KeepsSideDataUnlessItIsOnlyEncoderStatistics)
{
    // Side data is kept or dropped as a whole: quality statistics go when nothing else is
    // attached, but stay along with the rest when another type is there.
    const struct {
        std::vector<AVPacketSideDataType> attached;
        std::vector<AVPacketSideDataType> kept;
    } cases[] = {
        {{}, {}},
        {{AV_PKT_DATA_QUALITY_STATS}, {}},
        {{AV_PKT_DATA_SKIP_SAMPLES}, {AV_PKT_DATA_SKIP_SAMPLES}},
        {{AV_PKT_DATA_QUALITY_STATS, AV_PKT_DATA_NEW_EXTRADATA},
         {AV_PKT_DATA_QUALITY_STATS, AV_PKT_DATA_NEW_EXTRADATA}},
    };
    for (const auto& c : cases) {
        StreamBacklog stream(description({1, 60}), 10);
        AvPacketPtr p = packet(0, true);
        for (const AVPacketSideDataType type : c.attached) {
            ASSERT_NE(av_packet_new_side_data(p.get(), type, 8), nullptr);
        }
        stream.push(std::move(p));
        const AVPacket held = stream.snapshot().front().view();
        std::vector<AVPacketSideDataType> kept;
        for (int i = 0; i < held.side_data_elems; ++i) {
            kept.push_back(held.side_data[i].type);
        }
        EXPECT_EQ(kept, c.kept) << c.attached.size() << " attached";
    }
}

// The save path clones held packets; a clone must carry the same bytes and timing.
TEST(StreamBacklog, HeldPacketsCloneWithTheirPayload)
{
    StreamBacklog stream(description({1, 60}), 10);
    AvPacketPtr p = packet(7, true, 3000);
    for (int i = 0; i < p->size; ++i) {
        p->data[i] = static_cast<uint8_t>(i * 7);
    }
    // The copy is taken now because p is empty after the push.
    const std::vector<uint8_t> sent(p->data, p->data + p->size);
    stream.push(std::move(p));

    const AVPacket held = stream.snapshot().front().view();
    // av_packet_clone takes a reference if the source has a buffer and copies the payload if it
    // has none. Either way the clone is a packet of its own, which AvPacketPtr frees.
    AvPacketPtr clone(av_packet_clone(&held));
    ASSERT_TRUE(clone);
    EXPECT_EQ(std::vector<uint8_t>(clone->data, clone->data + clone->size), sent);
    EXPECT_EQ(clone->pts, 7);
    EXPECT_EQ(clone->flags & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
}

TEST(PacketBacklog, CountsPayloadBytesOfEveryStream)
{
    // The vector is spelled out because make_shared cannot deduce a type from a bare braced list.
    auto backlog = std::make_shared<PacketBacklog>(description({1, 60}), std::vector{description({1, 48000})}, 10);
    const PacketSink video = video_sink(backlog);
    const PacketSink audio = audio_sink(backlog, 0);
    video(packet(0, true, 5000));
    video(packet(1, false, 700));
    audio(packet(0, true, 300));
    EXPECT_EQ(backlog_bytes(*backlog), 6000u);
    EXPECT_EQ(backlog->video().bytes(), 5700u);
    EXPECT_EQ(backlog->audio(0).bytes(), 300u);
}

TEST(PacketBacklog, SinksKeepTheBacklogAlive)
{
    auto backlog = std::make_shared<PacketBacklog>(description({1, 60}), std::vector{description({1, 48000})}, 10);
    // The weak pointer is taken before the move empties backlog. From then on the sink holds the
    // one owning reference, so clearing the sink must end the backlog.
    const std::weak_ptr<PacketBacklog> watch = backlog;
    PacketSink sink = audio_sink(std::move(backlog), 0);
    sink(packet(0, true, 100));
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(backlog_bytes(*watch.lock()), 100u);
    sink = nullptr;
    EXPECT_TRUE(watch.expired());
}

// One writer per stream pushes while another thread snapshots and counts; run under
// ThreadSanitizer this shows that the lock covers all shared state.
TEST(PacketBacklog, SnapshotsWhileWritersPush)
{
    auto backlog = std::make_shared<PacketBacklog>(description({1, 60}), std::vector{description({1, 48000})}, 1);
    // Each writer owns its sink and with it a share of the backlog. The threads are joined when
    // the test's scope ends, also after a failed assertion, and by then they have pushed all their
    // packets.
    std::jthread video_writer([sink = video_sink(backlog)] {
        for (int64_t pts = 0; pts < 20'000; ++pts) {
            sink(packet(pts, pts % 120 == 0));
        }
    });
    std::jthread audio_writer([sink = audio_sink(backlog, 0)] {
        for (int64_t pts = 0; pts < 20'000 * 800; pts += 1024) {
            sink(packet(pts, true));
        }
    });
    for (int i = 0; i < 200; ++i) {
        const PacketSnapshot video = backlog->video().snapshot();
        for (std::size_t j = 1; j < video.size(); ++j) {
            // Video pts rise by one per push, so a pair out of order would mean that the snapshot
            // caught a half-made change. The window is 60 ticks: from pts 60 on the limit has
            // reached the keyframe at 0.
            ASSERT_LT(video[j - 1]->pts, video[j]->pts);
        }
        if (!video.empty() && video.back()->pts >= 60) {
            // Once a keyframe has expired the queue starts with one.
            ASSERT_TRUE(video.front()->flags & AV_PKT_FLAG_KEY);
        }
        (void)backlog->audio(0).snapshot();
        (void)backlog_bytes(*backlog);
    }
}

}  // namespace
}  // namespace vastrel
