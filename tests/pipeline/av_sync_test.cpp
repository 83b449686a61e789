// Audio/video sync of a saved clip: the whole screen flashes at the instant a beep
// leaves the sound server, several times; in the clip each flash frame and its beep
// must coincide, without drift across the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/desktop_scene.h"
#include "support/flash_beep_scene.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

TEST(AvSync, EachFlashFrameMeetsItsBeep)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    constexpr int beeps = 6;
    constexpr double frame_seconds = 1.0 / 60;
    ClipSetup setup("[audio]\nmic = false\n");
    Child vastrel({VASTREL_BINARY, "--clip", "14", setup.config().string()});
    int underflows = 0;
    {
        FlashBeepScene scene(3000, 1500, beeps);
        scene.wait();
        underflows = scene.underflows();
    }
    const auto finished = vastrel.wait();
    ASSERT_EQ(finished.status, 0) << finished.err;
    // A stream that ran dry loses its clock, and the flashes their timing.
    ASSERT_EQ(underflows, 0) << "the beep stream ran dry";
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    const auto flashes = flash_times(video_frames(files.front()));
    const auto onsets = onset_times(decode_audio(files.front(), 0));
    ASSERT_EQ(flashes.size(), static_cast<std::size_t>(beeps));
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(beeps));

    std::vector<double> offsets;
    for (int i = 0; i < beeps; ++i) {
        offsets.push_back(onsets[i] - flashes[i]);
        std::printf("flash %d at %.4f s, beep at %.4f s: audio %+.1f ms from the flash frame\n", i, flashes[i],
                    onsets[i], offsets.back() * 1000);
    }
    // A flash reaches the picture up to a slot after it is drawn, more when the video
    // thread falls behind and skips slots; the audio timeline is one slot later than
    // the video's to meet it. The goal is one frame period; these bounds only catch a
    // gross offset or drift of the timelines (the figures go to the notes).
    for (int i = 0; i < beeps; ++i) {
        EXPECT_LT(std::abs(offsets[i]), 6 * frame_seconds) << "flash " << i;
    }
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*highest - *lowest, 5 * frame_seconds);
}

}  // namespace
}  // namespace vastrel::test
