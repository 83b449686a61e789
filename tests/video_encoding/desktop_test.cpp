/*
 * Runs capture, conversion and encoding on a real display in a thread of their own, while the test
 * thread waits for enough packets or an error. Packets and errors come back through callbacks
 * under one mutex, and an atomic flag ends the run. After the thread is joined, the packets are
 * checked for order and keyframes, written to an MP4 file and decoded again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "ff/stream_description.h"
#include "ff/venc.h"
#include "ff/venc_candidates.h"
#include "ff/venc_search.h"
#include "test_media.h"
#include "video/display.h"
#include "video/video_thread.h"

namespace vastrel::video {
namespace {

using namespace std::chrono_literals;

// The whole video path on the test desktop: X11 capture, conversion, libx264, the
// "video" thread, and a clip that ffmpeg decodes.
TEST(VideoThreadOnTheDesktop, RecordsTheScreenIntoADecodableClip)
{
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    auto monitors = enumerate_monitors();
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo& monitor = monitors->front();
    constexpr uint32_t fps = 30;
    // 5 * 30 / 2 is 75 packets, more than the 60 frames of a keyframe interval, so a second
    // keyframe has to be among them.
    constexpr std::size_t wanted = 5 * fps / 2;

    auto encoder = ff::open_video_encoder(nullptr, ff::cpu_vendor_id,
                                          ff::VideoParams{8'000'000, static_cast<uint32_t>(monitor.width),
                                                          static_cast<uint32_t>(monitor.height), fps},
                                          Codec::auto_, Encoder::auto_);
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    auto capture = ScreenCapture::create(monitor, true, fps);
    ASSERT_TRUE(capture) << capture.error().to_string();
    // The converter writes the format the encoder was opened with, so the encoder has to exist
    // first.
    auto converter = FrameConverter::create(capture->width(), capture->height(), monitor.width, monitor.height,
                                            encoder->picture_format(), std::nullopt);
    ASSERT_TRUE(converter) << converter.error().to_string();
    // Taken now because the encoder is moved into the thread's parts below.
    auto stream = ff::describe_stream(encoder->context());
    ASSERT_TRUE(stream);

    // Guards packets and errors, which the video thread fills while this thread polls them.
    std::mutex lock;
    std::vector<EncodedPacket> packets;
    std::atomic<bool> stop{false};
    std::atomic<bool> capture_lost{false};
    std::vector<std::string> errors;
    {
        // Atomics cannot be copied, so this refers to the flags above; they are declared outside
        // the block to outlive the thread.
        const VideoThreadShared shared{stop, capture_lost, [&](std::string text) {
                                           std::lock_guard guard(lock);
                                           errors.push_back(std::move(text));
                                       }};
        VideoThreadParts parts{std::move(*encoder), std::move(*capture), std::move(*converter),
                               [&](AvPacketPtr packet) {
                                   std::lock_guard guard(lock);
                                   packets.push_back(make_encoded_packet(std::move(packet)));
                               },
                               fps, MediaClock::now()};
        // Declared last in the block, so it is joined before shared goes away. The lambda is
        // mutable because the parts are moved out of it.
        std::jthread video([&, parts = std::move(parts)]() mutable { run_video_thread(std::move(parts), shared); });
        // Packets of 2.5 s, over a keyframe interval, however slowly a loaded machine
        // encodes them (or an error); the limit only keeps a broken build from hanging.
        const auto done = [&] {
            std::lock_guard guard(lock);
            return !errors.empty() || packets.size() >= wanted;
        };
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
        // Must be set before the block ends: the jthread's own stop request does not reach the
        // lambda, which takes no stop token, and the join would wait for ever. After the join the
        // vectors are read without the lock.
        stop = true;
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(capture_lost);
    ASSERT_GE(packets.size(), wanted);
    EXPECT_TRUE(packets.front()->flags & AV_PKT_FLAG_KEY);
    size_t last_key = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        // Timestamps must rise but may skip values, so the keyframe distance below is counted in
        // packets.
        EXPECT_GT(packets[i]->pts, packets[i - 1]->pts);
        EXPECT_GE(packets[i]->duration, 1);
        if (packets[i]->flags & AV_PKT_FLAG_KEY) {
            last_key = i;
        }
        EXPECT_LT(i - last_key, 2 * fps) << "a keyframe at least every two seconds of frames, packet " << i;
    }

    const auto clip = test::temp_dir("desktop") / "clip.mp4";
    test::write_mp4(clip, *stream, packets);
    EXPECT_EQ(test::probe_stream(clip, "codec_name,width,height,color_range,color_space"),
              fmt::format("codec_name=h264\nwidth={}\nheight={}\ncolor_range=tv\ncolor_space=bt709\n", monitor.width,
                          monitor.height));
    EXPECT_EQ(test::decode_frames(clip, fps).size(), packets.size());
    std::filesystem::remove_all(clip.parent_path());
}

}  // namespace
}  // namespace vastrel::video
