#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ff/api_versions.h"
#include "ff/stream_description.h"
#include "ff/venc.h"
#include "support/log_capture.h"
#include "test_media.h"
#include "video/convert.h"
#include "video/frame_slot.h"
#include "video/video_thread.h"
#include "video/video_thread_loop.h"

namespace vastrel::video {
namespace {

using namespace std::chrono_literals;

constexpr int32_t width = 320;
constexpr int32_t height = 240;

// A desktop picture in memory: a gradient with a block at `shift`.
CapturedFramePtr painted_frame(int shift)
{
    struct Owned {
        std::vector<uint8_t> pixels;
        CapturedFrame frame;
    };
    auto owned = std::make_shared<Owned>();
    owned->pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &owned->pixels[(static_cast<size_t>(y) * width + x) * 4];
            const bool block = x >= shift % (width - 40) && x < shift % (width - 40) + 40 && y >= 40 && y < 80;
            p[0] = block ? 255 : static_cast<uint8_t>(x);
            p[1] = block ? 255 : static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 255;
        }
    }
    owned->frame = CapturedFrame{owned->pixels.data(), width, height, width * 4};
    return CapturedFramePtr(owned, &owned->frame);
}

// Stands in for the screen where a real desktop cannot produce the case: a capture
// with no frame yet, a screen that changes in every slot, or a lost monitor. A still
// screen keeps its picture in a real frame slot until `show` puts another one in.
class PaintedCapture {
public:
    enum class Mode { nothing, still, moving };
    explicit PaintedCapture(Mode mode) : mode_(mode) { slot_.put(painted_frame(0)); }

    CapturedFramePtr latest_frame() const
    {
        switch (mode_) {
        case Mode::nothing:
            return nullptr;
        case Mode::still:
            ++reads;
            return slot_.latest();
        case Mode::moving:
            return painted_frame(++moves_);
        }
        return nullptr;
    }
    void wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const
    {
        if (mode_ != Mode::moving) {
            slot_.wait_for_other_than(seen, deadline_ticks);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(oversleep_ms.exchange(0)));
    }
    bool closed() const { return closed_; }
    bool size_changed() const { return size_changed_; }

    void show(CapturedFramePtr frame) { slot_.put(std::move(frame)); }

    std::atomic<bool> closed_{false};
    std::atomic<bool> size_changed_{false};
    mutable std::atomic<int> reads{0};  // of a still screen
    // The next wait ends this much late, as when the process is stopped meanwhile.
    mutable std::atomic<int> oversleep_ms{0};

private:
    Mode mode_;
    FrameSlot slot_;
    mutable int moves_ = 0;
};

// The real converter, optionally slowed down, counting its calls.
class CountingConverter {
public:
    CountingConverter(AVPixelFormat format, std::chrono::milliseconds delay)
        : converter_(*FrameConverter::create(width, height, width, height, format, std::nullopt)), delay_(delay)
    {
    }

    Result<> convert(const CapturedFrame& frame, AVFrame& destination)
    {
        ++calls;
        std::this_thread::sleep_for(delay_);
        return converter_.convert(frame, destination);
    }

    int calls = 0;

private:
    FrameConverter converter_;
    std::chrono::milliseconds delay_;
};

struct Recorded {
    std::mutex lock;
    std::vector<EncodedPacket> packets;
    PacketSink sink()
    {
        return [this](AvPacketPtr packet) {
            std::lock_guard guard(lock);
            packets.push_back(make_encoded_packet(std::move(packet)));
        };
    }
};

ff::VideoEncoder open_x264(uint32_t fps)
{
    auto encoder = ff::open_encoder_by_name("libx264", nullptr, ff::VideoParams{2'000'000, width, height, fps});
    EXPECT_TRUE(encoder) << encoder.error().to_string();
    return std::move(*encoder);
}

struct LoopRun {
    Result<> result;
    std::vector<EncodedPacket> packets;
};

// Runs the loop on its own thread for `duration`, then stops it and waits for it.
LoopRun run_for(ff::VideoEncoder& encoder, PaintedCapture& capture, CountingConverter& converter, uint32_t fps,
                std::chrono::milliseconds duration)
{
    Recorded recorded;
    std::atomic<bool> stop{false};
    Result<> result;
    {
        std::jthread loop([&] {
            result = run_video_loop(encoder, capture, converter, fps, MediaClock::now(), stop, recorded.sink());
        });
        std::this_thread::sleep_for(duration);
        stop = true;
    }
    return {result, std::move(recorded.packets)};
}

TEST(VideoLoop, ASlowConverterSkipsSlotsInsteadOfProducingThemLate)
{
    auto encoder = open_x264(60);
    PaintedCapture capture(PaintedCapture::Mode::moving);
    // 70 ms per conversion is four slot periods and a bit at 60 fps.
    CountingConverter converter(encoder.picture_format(), 70ms);
    test::LogCapture video_log{log::video};
    const auto run = run_for(encoder, capture, converter, 60, 600ms);
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    ASSERT_GE(run.packets.size(), 2u);
    EXPECT_EQ(run.packets.size(), static_cast<size_t>(converter.calls)) << "stop drains every frame sent";
    int64_t skipped_slots = 0;
    for (size_t i = 1; i < run.packets.size(); ++i) {
        // Slot p took 70 ms, so the clock is at least at slot p + 4 when the next one starts.
        EXPECT_GE(run.packets[i]->pts - run.packets[i - 1]->pts, 4) << "packet " << i;
        skipped_slots += run.packets[i]->pts - run.packets[i - 1]->pts - 1;
    }
    // A late first wake-up skips slots before the first packet too, so the log may name
    // a few more than the gaps between packets.
    const auto lines = video_log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const int64_t logged = test::skipped_slots_logged(lines);
    EXPECT_GE(logged, skipped_slots) << lines.front();
    EXPECT_LE(logged, skipped_slots + 4);
}

TEST(VideoLoop, AStillScreenIsConvertedOnceAndDecodesToItsFirstPictureInEverySlot)
{
    auto encoder = open_x264(60);
    PaintedCapture capture(PaintedCapture::Mode::still);
    CountingConverter converter(encoder.picture_format(), 0ms);
    const auto run = run_for(encoder, capture, converter, 60, 300ms);
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    EXPECT_EQ(converter.calls, 1);
    ASSERT_GE(run.packets.size(), 2u);
    EXPECT_TRUE(run.packets.front()->flags & AV_PKT_FLAG_KEY);
    for (size_t i = 1; i < run.packets.size(); ++i) {
        EXPECT_GT(run.packets[i]->pts, run.packets[i - 1]->pts);
        EXPECT_GE(run.packets[i]->duration, 1);
    }
    // FFmpeg counts the first picture and the end-of-stream call; later slots are repeats.
    EXPECT_EQ(ff::frames_sent(encoder.context()), 2);

    const auto clip = test::temp_dir("still-loop") / "clip.mp4";
    auto stream = ff::describe_stream(encoder.context());
    ASSERT_TRUE(stream);
    test::write_mp4(clip, *stream, run.packets);
    const auto decoded = test::decode_luma(clip, width, height);
    EXPECT_EQ(decoded.warnings, "");
    ASSERT_EQ(decoded.frames.size(), run.packets.size());
    for (size_t i = 1; i < decoded.frames.size(); ++i) {
        EXPECT_EQ(decoded.frames[i], decoded.frames[0]) << "frame " << i;
    }
    std::filesystem::remove_all(clip.parent_path());
}

// A still screen wakes the loop for new pictures and a few times a second, not at
// every slot; the slots it slept through still get one picture each, and a new picture
// is never stamped with a slot that was due before it came.
TEST(VideoLoop, AStillScreenSleepsUntilANewPictureAndFillsEverySlot)
{
    auto encoder = open_x264(60);
    PaintedCapture capture(PaintedCapture::Mode::still);
    CountingConverter converter(encoder.picture_format(), 0ms);
    Recorded recorded;
    std::atomic<bool> stop{false};
    Result<> result;
    const int64_t t0 = MediaClock::now();
    int64_t shown_at = 0;
    int64_t stopped_at = 0;
    {
        std::jthread loop([&] { result = run_video_loop(encoder, capture, converter, 60, t0, stop, recorded.sink()); });
        // Halfway through a slot: one that was due before the new picture shows the old one.
        std::this_thread::sleep_for(558ms);
        shown_at = MediaClock::now();
        capture.show(painted_frame(100));
        std::this_thread::sleep_for(500ms);
        stopped_at = MediaClock::now();
        stop = true;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(converter.calls, 2);
    const auto& packets = recorded.packets;
    ASSERT_GE(packets.size(), 40u);
    for (size_t i = 1; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i]->pts, packets[i - 1]->pts + 1) << "packet " << i;
    }
    EXPECT_LE(capture.reads.load(), static_cast<int>(packets.size()) / 3) << "woke at every slot";
    // The slots it was sleeping through when told to stop are not made up afterwards.
    EXPECT_LE(frame_slot_due(t0, packets.back()->pts, 60), stopped_at);

    const auto clip = test::temp_dir("still-wake") / "clip.mp4";
    auto stream = ff::describe_stream(encoder.context());
    ASSERT_TRUE(stream);
    test::write_mp4(clip, *stream, packets);
    const auto decoded = test::decode_luma(clip, width, height);
    ASSERT_EQ(decoded.frames.size(), packets.size());
    size_t first_new = 0;
    while (first_new < decoded.frames.size() && decoded.frames[first_new] == decoded.frames[0]) {
        ++first_new;
    }
    ASSERT_LT(first_new, decoded.frames.size()) << "the new picture was never encoded";
    EXPECT_GE(frame_slot_due(t0, packets[first_new]->pts, 60), shown_at) << first_new << " " << packets[first_new]->pts << " " << packets[0]->pts;
    for (size_t i = first_new; i < decoded.frames.size(); ++i) {
        EXPECT_EQ(decoded.frames[i], decoded.frames[first_new]) << "frame " << i;
    }
    std::filesystem::remove_all(clip.parent_path());
}

// A thread that wakes long after it meant to (the process was stopped) leaves the
// slots it missed empty, as a late thread does on a moving screen, instead of filling
// them with a burst of repeats.
TEST(VideoLoop, AStillScreenWokenLateLeavesTheMissedSlotsEmpty)
{
    auto encoder = open_x264(60);
    PaintedCapture capture(PaintedCapture::Mode::still);
    CountingConverter converter(encoder.picture_format(), 0ms);
    test::LogCapture video_log{log::video};
    Recorded recorded;
    std::atomic<bool> stop{false};
    Result<> result;
    {
        std::jthread loop(
            [&] { result = run_video_loop(encoder, capture, converter, 60, MediaClock::now(), stop, recorded.sink()); });
        std::this_thread::sleep_for(300ms);
        capture.oversleep_ms = 600;
        std::this_thread::sleep_for(1200ms);
        stop = true;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < recorded.packets.size(); ++i) {
        if (const int64_t gap = recorded.packets[i]->pts - recorded.packets[i - 1]->pts; gap > 1) {
            gaps.push_back(gap - 1);
        }
    }
    // 600 ms are 36 slots; the wait meant to sleep through a few of them.
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_GE(gaps.front(), 25);
    const auto lines = video_log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(test::skipped_slots_logged(lines), gaps.front());
}

// An encoder whose repeats are real encodes (no H.264 repeater for H.265) is fed one
// slot at a time: a batch of them at once would make the following slots late.
TEST(VideoLoop, AStillScreenOnAnEncoderThatCannotRepeatCheaplyIsEncodedSlotBySlot)
{
    auto opened = ff::open_encoder_by_name("libx265", nullptr, ff::VideoParams{2'000'000, width, height, 60});
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_FALSE(opened->repeats_without_encoding());
    PaintedCapture capture(PaintedCapture::Mode::still);
    CountingConverter converter(opened->picture_format(), 0ms);
    const auto run = run_for(*opened, capture, converter, 60, 500ms);
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    ASSERT_GE(run.packets.size(), 10u);
    EXPECT_GE(capture.reads.load(), static_cast<int>(run.packets.size()) - 2) << "repeats were batched";
}

class VideoLoopWithoutFrames : public testing::TestWithParam<const char*> {};

// Stopping before the first captured frame, and dropping the encoder then, must be
// prompt with every CPU encoder: a start that fails after the encoder opened ends this way.
TEST_P(VideoLoopWithoutFrames, EncodesNothingAndStopsPromptly)
{
    // Everything the loop touches is shared with its thread, so that a hang fails the
    // test instead of blocking it.
    struct Run {
        std::optional<ff::VideoEncoder> encoder;
        PaintedCapture capture{PaintedCapture::Mode::nothing};
        std::optional<CountingConverter> converter;
        Recorded recorded;
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        Result<> result;
    };
    auto run = std::make_shared<Run>();
    auto opened = ff::open_encoder_by_name(GetParam(), nullptr, ff::VideoParams{2'000'000, width, height, 60});
    ASSERT_TRUE(opened) << opened.error().to_string();
    run->encoder.emplace(std::move(*opened));
    run->converter.emplace(run->encoder->picture_format(), 0ms);
    std::thread loop([run] {
        run->result = run_video_loop(*run->encoder, run->capture, *run->converter, 60, MediaClock::now(), run->stop,
                                     run->recorded.sink());
        run->encoder.reset();
        run->finished = true;
    });
    std::this_thread::sleep_for(150ms);
    run->stop = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!run->finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (!run->finished) {
        loop.detach();
        FAIL() << GetParam() << " did not stop within 10 s";
    }
    loop.join();
    ASSERT_TRUE(run->result) << run->result.error().to_string();
    EXPECT_TRUE(run->recorded.packets.empty());
    EXPECT_EQ(run->converter->calls, 0);
}

INSTANTIATE_TEST_SUITE_P(CpuEncoders, VideoLoopWithoutFrames, testing::Values("libx264", "libx265", "libsvtav1"));

struct LossCase {
    bool closed;
    bool size_changed;
    const char* message;
};

class VideoLoopCaptureLoss : public testing::TestWithParam<LossCase> {};

TEST_P(VideoLoopCaptureLoss, EndsTheLoopWithItsText)
{
    const LossCase& c = GetParam();
    auto encoder = open_x264(60);
    PaintedCapture capture(PaintedCapture::Mode::still);
    capture.closed_ = c.closed;
    capture.size_changed_ = c.size_changed;
    CountingConverter converter(encoder.picture_format(), 0ms);
    std::atomic<bool> stop{false};
    auto result = run_video_loop(encoder, capture, converter, 60, MediaClock::now(), stop, [](AvPacketPtr) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_EQ(converter.calls, 0) << "a frame is not used once a flag is set";
}

INSTANTIATE_TEST_SUITE_P(Table, VideoLoopCaptureLoss,
                         testing::Values(LossCase{true, false, "the monitor is no longer available"},
                                         LossCase{false, true, "the size of the monitor has changed"},
                                         LossCase{true, true, "the monitor is no longer available"}));

struct FailureReportCase {
    const char* error;
    bool capture_lost;
    const char* reported;
};

class VideoFailureReport : public testing::TestWithParam<FailureReportCase> {};

TEST_P(VideoFailureReport, SetsCaptureLostAndTheFirstError)
{
    const FailureReportCase& c = GetParam();
    std::atomic<bool> stop{false};
    std::atomic<bool> capture_lost{!c.capture_lost};
    std::vector<std::string> reported;
    const VideoThreadShared shared{stop, capture_lost, [&](std::string text) { reported.push_back(text); }};
    report_video_failure(Error(c.error), shared);
    EXPECT_EQ(capture_lost.load(), c.capture_lost);
    EXPECT_THAT(reported, testing::ElementsAre(c.reported));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoFailureReport,
    testing::Values(FailureReportCase{"the monitor is no longer available", true,
                                      "video: the monitor is no longer available"},
                    FailureReportCase{"the size of the monitor has changed", true,
                                      "video: the size of the monitor has changed"},
                    FailureReportCase{"avcodec_send_frame: End of file (-541478725)", false,
                                      "video: avcodec_send_frame: End of file (-541478725)"}));

}  // namespace
}  // namespace vastrel::video
