// The whole program suspended and resumed (as a laptop lid or a debugger does it),
// several times while it records: afterwards the recording must be live again, with
// the slots of each pause skipped rather than filled, and sound and picture in sync.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/flash_beep_scene.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

using std::chrono::seconds;

TEST(SuspendAndResume, RecordingGoesOnLiveAndInSyncAfterEachPause)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    constexpr int pauses = 3;
    constexpr int beeps = 4;
    constexpr double frame_seconds = 1.0 / 60;
    ClipSetup setup("[audio]\nmic = false\n");
    // Three pauses of 5 s with 2 s of recording between them, then the flashes and beeps:
    // about 28 s of the 36.
    Child program({VASTREL_BINARY, "--clip", "36", setup.config().string()});
    ASSERT_TRUE(wait_for_log(program, "[INFO] recording ")) << program.errors_so_far();
    for (int i = 0; i < pauses; ++i) {
        std::this_thread::sleep_for(seconds(2));
        program.kill(SIGSTOP);
        std::this_thread::sleep_for(seconds(5));
        program.kill(SIGCONT);
    }
    int underflows = 0;
    {
        FlashBeepScene scene(1000, 1500, beeps);
        scene.wait();
        underflows = scene.underflows();
    }
    const Finished finished = program.wait();
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    // The audio behind by a whole pause jumps to the present, once per pause.
    EXPECT_GE(count_of(finished.err, "[WARN] audio: "), pauses) << finished.err;
    EXPECT_EQ(count_of(finished.err, "[ERROR]"), 0) << finished.err;

    // The picture has a hole for each pause instead of a burst of late frames.
    const auto frames = video_frames(files.front());
    ASSERT_FALSE(frames.empty());
    int holes = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        holes += frames[i].seconds - frames[i - 1].seconds > 4.0 ? 1 : 0;
    }
    EXPECT_EQ(holes, pauses);
    EXPECT_EQ(video_decode_warnings(files.front()), "");

    // After the last pause the screen's changes still reach the clip, in time with the sound.
    const auto flashes = flash_times(frames);
    const auto onsets = onset_times(decode_audio(files.front(), 0, true));
    ASSERT_EQ(flashes.size(), static_cast<std::size_t>(beeps));
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(beeps));
    for (int i = 0; i < beeps; ++i) {
        std::printf("flash %d at %.3f s, beep at %.3f s: audio %+.1f ms from the flash frame\n", i, flashes[i],
                    onsets[i], (onsets[i] - flashes[i]) * 1000);
    }
    // A stream that ran dry loses its clock, and the flashes their timing.
    ASSERT_EQ(underflows, 0) << "the beep stream ran dry; the scene was not in sync";
    for (int i = 0; i < beeps; ++i) {
        EXPECT_LT(std::abs(onsets[i] - flashes[i]), 6 * frame_seconds) << "flash " << i;
    }
}

}  // namespace
}  // namespace vastrel::test
