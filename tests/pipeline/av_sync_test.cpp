// Audio/video sync of a saved clip: the whole screen flashes at the instant a beep
// leaves the sound server, several times; in the clip each flash frame and its beep
// must coincide, without drift across the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop_scene.h"
#include "flash_beep_scene.h"
#include "media_probe.h"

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
    {
        FlashBeepScene scene(3000, 1500, beeps);
        scene.wait();
    }
    const auto finished = vastrel.wait();
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    const auto flashes = flash_times(video_frames(files.front()));
    const auto onsets = onset_times(decode_audio(files.front(), 0));
    ASSERT_EQ(flashes.size(), static_cast<std::size_t>(beeps));
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(beeps));

    // A flash reaches the picture up to a slot after it is drawn, more when the video
    // thread falls behind and skips slots; the audio timeline is one slot later than
    // the video's to meet it. The goal is one frame period; the bounds below leave room
    // for a busy machine and still catch an offset or a drift of the timelines.
    std::vector<double> offsets;
    for (int i = 0; i < beeps; ++i) {
        const double offset = onsets[i] - flashes[i];
        std::printf("flash %d at %.4f s, beep at %.4f s: audio %+.1f ms from the flash frame\n", i, flashes[i],
                    onsets[i], offset * 1000);
        EXPECT_LT(std::abs(offset), 4 * frame_seconds) << "flash " << i;
        offsets.push_back(offset);
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LT(std::abs(offsets[offsets.size() / 2]), 2 * frame_seconds) << "median offset";
    // No drift: the beeps land at their own spacing; only the flash frames jitter.
    EXPECT_LT(offsets.back() - offsets.front(), 3 * frame_seconds);
}

}  // namespace
}  // namespace vastrel::test
