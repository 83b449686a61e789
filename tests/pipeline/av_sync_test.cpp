// Audio/video sync of a saved clip: the whole screen flashes at the instant a beep
// leaves the sound server, several times; in the clip each flash frame and its beep
// must coincide, without drift across the clip.
#include <gtest/gtest.h>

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
    Child vastrel({VASTREL_BINARY, "--clip", "12", setup.config().string()});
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

    double lowest = 1e9;
    double highest = -1e9;
    for (int i = 0; i < beeps; ++i) {
        const double offset = onsets[i] - flashes[i];
        std::printf("flash %d at %.4f s, beep at %.4f s: audio %+.1f ms from the flash frame\n", i, flashes[i],
                    onsets[i], offset * 1000);
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
        EXPECT_LT(std::abs(offset), 2 * frame_seconds) << "flash " << i;
    }
    // No drift: the offsets stay within a frame period of each other.
    EXPECT_LT(highest - lowest, frame_seconds);
}

}  // namespace
}  // namespace vastrel::test
