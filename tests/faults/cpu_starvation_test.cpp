// Both cores kept busy by other programs at normal priority while the program records a
// flashing screen with beeps: the recording must go on, skipping (and logging) the slots
// it cannot serve, and keep sound and picture in sync during the load and after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/flash_beep_scene.h"
#include "support/log_capture.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

TEST(CpuStarvation, RecordingGoesOnInSyncWhileEveryCoreIsBusy)
{
    if (!have_desktop()) {
        GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    }
    constexpr int beeps_under_load = 7;
    constexpr int beeps_after = 3;
    constexpr double frame_seconds = 1.0 / 60;
    ClipSetup setup("[audio]\nmic = false\n");
    Child program({VASTREL_BINARY, "--clip", "45", setup.config().string()});
    ASSERT_TRUE(wait_for_log(program, "[INFO] recording ")) << program.errors_so_far();

    int underflows = 0;
    {
        // One busy loop per core, for 30 s.
        std::vector<std::unique_ptr<Child>> load;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            load.push_back(std::make_unique<Child>(std::vector<std::string>{"timeout", "30", "sha256sum", "/dev/zero"}));
        }
        FlashBeepScene scene(2000, 3500, beeps_under_load);
        scene.wait();
        underflows += scene.underflows();
        for (auto& loop : load) {
            loop->wait();
        }
    }
    {
        FlashBeepScene scene(1000, 1500, beeps_after);
        scene.wait();
        underflows += scene.underflows();
    }
    const Finished finished = program.wait();
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(count_of(finished.err, "[ERROR]"), 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(video_decode_warnings(files.front()), "");

    const auto frames = video_frames(files.front());
    ASSERT_FALSE(frames.empty());
    long skipped_slots = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        skipped_slots += std::lround((frames[i].seconds - frames[i - 1].seconds) / frame_seconds) - 1;
    }
    const long logged_slots = skipped_slots_logged(lines_of(finished.err));
    std::printf("%zu frames, %ld slots skipped in the clip, %ld in the log\n", frames.size(), skipped_slots,
                logged_slots);
    // The log counts the whole recording, the clip only its part of it.
    EXPECT_GE(logged_slots, skipped_slots);

    const auto flashes = flash_times(frames);
    const auto onsets = onset_times(decode_audio(files.front(), 0, true));
    // A stream that ran dry loses its clock, and the flashes their timing.
    ASSERT_EQ(underflows, 0) << "the beep stream ran dry; the scene was not in sync";
    for (const auto& [name, times] : {std::pair{"flashes", &flashes}, std::pair{"beeps", &onsets}}) {
        std::printf("%s at", name);
        for (const double time : *times) {
            std::printf(" %.3f", time);
        }
        std::printf(" s\n");
    }
    ASSERT_EQ(flashes.size(), static_cast<std::size_t>(beeps_under_load + beeps_after));
    ASSERT_EQ(onsets.size(), flashes.size());
    std::vector<double> offsets;
    for (std::size_t i = 0; i < flashes.size(); ++i) {
        offsets.push_back(onsets[i] - flashes[i]);
        std::printf("flash %zu: audio %+.1f ms from the flash frame\n", i, offsets.back() * 1000);
    }
    // Under load a flash may reach the picture several slots late (the video thread skips
    // slots; one flash came 174 ms off with both cores of a 2-core machine busy, the next
    // ones were back within 45 ms). So the median offset under load is held near the
    // median after it (the unloaded scene, in the same clip), every flash but one to the
    // unloaded scene's bound, and that one clear of a gross offset.
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
    };
    const double under_load = median({offsets.begin(), offsets.begin() + beeps_under_load});
    const double after = median({offsets.begin() + beeps_under_load, offsets.end()});
    std::printf("median offset %+.1f ms under load, %+.1f ms after\n", under_load * 1000, after * 1000);
    EXPECT_LT(std::abs(under_load - after), 2 * frame_seconds);
    EXPECT_LT(std::abs(after), 6 * frame_seconds);
    const auto outliers =
        std::ranges::count_if(offsets, [&](double offset) { return std::abs(offset) >= 6 * frame_seconds; });
    EXPECT_LE(outliers, 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_LT(std::abs(offsets[i]), 15 * frame_seconds) << "flash " << i;
    }
}

}  // namespace
}  // namespace vastrel::test
