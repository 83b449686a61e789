// The pipeline's own rules, apart from any desktop: the set-once failure slot, the
// output size, the adapter order, thread end detection and the record report counts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/assembly_rules.h"
#include "pipeline/first_error.h"
#include "pipeline/packet_list.h"
#include "pipeline/recording_thread.h"

namespace vastrel {
namespace {

TEST(FirstError, KeepsTheFirstMessage)
{
    // An empty slot reads as nullopt. After the first successful set, a later set returns false
    // and leaves the stored message as it was.
    FirstError slot;
    EXPECT_EQ(slot.get(), std::nullopt);
    EXPECT_TRUE(slot.set("video: the monitor is no longer available"));
    EXPECT_FALSE(slot.set("audio: avcodec_send_frame: Invalid argument (-22)"));
    EXPECT_EQ(slot.get(), "video: the monitor is no longer available");
}

TEST(FirstError, OneOfManyRacingWritersWinsAndReadersSeeOnlyWholeMessages)
{
    FirstError slot;
    std::atomic<int> winners = 0;
    std::vector<std::string> seen;
    {
        // The threads are joined when this block closes, the reader first and then the writers.
        // Only after that can the test read the plain vector seen without a lock.
        std::vector<std::jthread> writers;
        for (int i = 0; i < 8; ++i) {
            writers.emplace_back([&slot, &winners, i] {
                // Each writer offers 200 copies of its own letter, so a half-written or mixed
                // message would differ from the final one. A losing set adds 0, so winners counts
                // successful calls.
                winners += slot.set(std::string(200, static_cast<char>('a' + i))) ? 1 : 0;
            });
        }
        std::jthread reader([&] {
            for (int i = 0; i < 10'000; ++i) {
                if (auto message = slot.get()) {
                    seen.push_back(*message);
                }
            }
        });
    }
    EXPECT_EQ(winners.load(), 1);
    const auto final_message = slot.get();
    ASSERT_TRUE(final_message.has_value());
    for (const auto& message : seen) {
        EXPECT_EQ(message, *final_message);
    }
}

// A case pairs the configured size, where 0 by 0 means the monitor's own, with the monitor's size
// and the picture size that must come out.
struct SizeCase {
    uint32_t width;
    uint32_t height;
    int32_t monitor_width;
    int32_t monitor_height;
    OutputSize expected;
};

// Both sides are rounded down to even and then raised to at least 2: 1921 becomes 1920, while 1
// would become 0 and so ends as 2. A configured size may exceed the monitor, as 8192 by 8192 does.
TEST(OutputSize, FollowsTheMonitorOrTheSettingMadeEvenAndAtLeastTwo)
{
    const SizeCase cases[] = {
        {0, 0, 1920, 1080, {1920, 1080}},  // the monitor's own size
        {0, 0, 1366, 768, {1366, 768}},
        {0, 0, 1365, 767, {1364, 766}},    // odd monitor sides are made even
        {1921, 1081, 2560, 1440, {1920, 1080}},
        {1, 1, 1920, 1080, {2, 2}},
        {3, 2, 1920, 1080, {2, 2}},        // 3 loses its low bit, 2 stays
        {8192, 8192, 1920, 1080, {8192, 8192}},
        {0, 0, 0, -5, {2, 2}},             // a broken monitor size still gives a valid picture
    };
    for (const auto& c : cases) {
        Video video;
        video.width = c.width;
        video.height = c.height;
        EXPECT_EQ(output_size(video, c.monitor_width, c.monitor_height), c.expected)
            << c.width << "x" << c.height << " on " << c.monitor_width << "x" << c.monitor_height;
    }
}

TEST(CandidateAdapters, MonitorAdapterFirstThenTheOthersInOrderWithoutRepeats)
{
    const video::AdapterInfo amd{"amdgpu (1002:73bf)", "/dev/dri/renderD128", 0x1002};
    const video::AdapterInfo nvidia{"nvidia (10de:2204)", "/dev/dri/renderD129", 0x10DE};
    const video::AdapterInfo cpu{"CPU", "", 0};
    video::MonitorInfo monitor;

    monitor.adapter = nvidia;
    // The monitor's adapter moves to the front and is dropped from its old place, while amd and
    // cpu keep their order.
    EXPECT_EQ(candidate_adapters(monitor, {amd, nvidia, cpu}), (std::vector{nvidia, amd, cpu}));
    monitor.adapter = cpu;  // no render node: only the CPU can encode
    EXPECT_EQ(candidate_adapters(monitor, {cpu}), (std::vector{cpu}));
}

TEST(RecordingThread, ReportsItsEndWithoutBeingJoined)
{
    std::atomic<bool> release = false;
    // The thread spins until release is set, so the first finished() check cannot come too late.
    // The loop below then sees the end by polling alone, before join is called.
    auto thread = RecordingThread::start("test", [&release] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(thread.has_value());
    EXPECT_FALSE(thread->finished());
    release = true;
    while (!thread->finished()) {
        std::this_thread::yield();
    }
    thread->join();
}

TEST(RecordingThread, AnUnexpectedFailureEndsOnlyThatThread)
{
    // An exception that leaves a plain std::thread function ends the whole process, so reaching
    // the checks below shows that it was caught inside the thread.
    auto thread = RecordingThread::start("test", [] { throw std::runtime_error("unexpected"); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_TRUE(thread->finished());
}

AvPacketPtr packet_at(int64_t pts, int size, bool key)
{
    AvPacketPtr packet(av_packet_alloc());
    av_new_packet(packet.get(), size);
    packet->pts = pts;
    packet->dts = pts;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    return packet;
}

TEST(PacketList, CountsKeyframesBytesAndSkippedSlots)
{
    struct Case {
        std::vector<int64_t> pts;
        uint64_t skipped;
    };
    // Only gaps between neighbouring packets count, not the slots before the first one. In the
    // last case 4 to 8 misses 5, 6 and 7, and 9 to 12 misses 10 and 11, so 5 are skipped.
    const Case cases[] = {
        {{}, 0},
        {{7}, 0},
        {{0, 1, 2, 3}, 0},
        {{3, 4, 8, 9, 12}, 3 + 2},
    };
    for (const auto& c : cases) {
        PacketList list;
        const auto sink = list.sink();
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            // Packets at even positions are keyframes: five packets give positions 0, 2 and 4,
            // which is (5 + 1) / 2 = 3, and 50 bytes in all.
            sink(packet_at(c.pts[i], 10, i % 2 == 0));
        }
        EXPECT_EQ(list.skipped_slots(), c.skipped);
        EXPECT_EQ(list.total_bytes(), 10 * c.pts.size());
        EXPECT_EQ(list.keyframes(), (c.pts.size() + 1) / 2);
    }
}

}  // namespace
}  // namespace vastrel
