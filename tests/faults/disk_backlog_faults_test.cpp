// The tray application with its backlog on disk, brought down by faults: killed while
// it records, its next start saves what the killed one held; a disk that fills up ends
// the disk backlog and recording goes on in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/lacking.h"
#include "support/media_probe.h"
#include "support/notifications.h"
#include "support/wait_for.h"
#include "tray_app.h"

namespace vastrel::test {
namespace {

namespace fs = std::filesystem;

class DiskBacklogFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
        fs::create_directories(cache_);
    }

    // The backlog folders under the cache folder.
    std::vector<fs::path> backlog_folders() const
    {
        std::vector<fs::path> folders;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache_ / "vastrel", error)) {
            if (entry.path().filename().string().starts_with("backlog-")) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    MovingPicture picture_;
    Tone tone_{440};
    TrayApp app_{"[backlog]\nstorage = \"disk\"\n[audio]\nmic = false\n"};
    const fs::path cache_ = app_.dir() / "cache";
    const EnvChanges env_{{"XDG_CACHE_HOME", cache_.string()}};
};

TEST_F(DiskBacklogFaults, AKilledRunIsSavedAsARecoveredClipAtTheNextStart)
{
    ASSERT_TRUE(app_.start(false, env_)) << app_.log();
    ASSERT_TRUE(app_.wait_for_log("backlog on disk in ")) << app_.log();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    app_.program().kill(SIGKILL);
    app_.program().wait();
    const auto left = backlog_folders();
    ASSERT_EQ(left.size(), 1u);

    const NotificationsSince notices;
    ASSERT_TRUE(app_.start(false, env_)) << app_.log();
    ASSERT_TRUE(app_.wait_for_log("[INFO] recovered ")) << app_.log();
    const auto clips = mp4_files_under(app_.clips());
    ASSERT_EQ(clips.size(), 1u) << app_.log();
    const fs::path& clip = clips.front();
    EXPECT_TRUE(clip.filename().string().starts_with("Recovered kept-")) << clip;

    // The seconds before the kill, from a keyframe, whole.
    expect_valid_clip_with_sound(clip);
    const auto frames = video_frames(clip);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().key);
    const double seconds = probe_clip(clip).duration_seconds;
    EXPECT_GE(seconds, 2.5) << app_.log();
    EXPECT_LE(seconds, 6.5) << app_.log();

    std::vector<ShownNotification> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = notices.shown();
        return !shown.empty();
    })) << app_.log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shown = notices.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.front().summary.starts_with("Recovered clip saved (")) << shown.front().summary;
    EXPECT_EQ(shown.front().body, clip.filename().string());

    // Only the new run's folder is left.
    const auto folders = backlog_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(folders.front(), left.front());
    EXPECT_TRUE(folders.front().filename().string().starts_with("backlog-" + std::to_string(app_.program().pid())))
        << folders.front();

    // Quitting removes the live one.
    app_.quit();
    EXPECT_EQ(backlog_folders(), std::vector<fs::path>{});
}

TEST_F(DiskBacklogFaults, AFullDiskEndsTheDiskBacklogAndRecordingGoesOnInMemory)
{
    // Room for a second or two of the picture, then none.
    const Finished mount = run({"mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", cache_.string()});
    if (mount.status != 0) {
        GTEST_SKIP() << lacking("the right to mount a small tmpfs (root): " + mount.err);
    }
    struct Unmount {
        fs::path folder;
        ~Unmount() { run({"umount", "-l", folder.string()}); }
    } unmount{cache_};

    const NotificationsSince notices;
    ASSERT_TRUE(app_.start(false, env_)) << app_.log();
    ASSERT_TRUE(app_.wait_for_log("the backlog on disk has ended")) << app_.log();
    EXPECT_NE(app_.log().find("No space left on device"), std::string::npos) << app_.log();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // What was on disk and what came after it in memory make one clip; and again.
    for (int save = 0; save < 2; ++save) {
        const auto clip = app_.save();
        ASSERT_FALSE(clip.empty()) << app_.log();
        expect_valid_clip_with_sound(clip);
        EXPECT_GE(probe_clip(clip).duration_seconds, 3.5 + save) << app_.log();
        const auto frames = video_frames(clip);
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(frames.front().key);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(count_of(app_.log(), "the backlog on disk has ended"), 1) << app_.log();
    EXPECT_EQ(count_of(app_.log(), "[INFO] recording "), 1) << "the recording was restarted:\n" << app_.log();

    std::vector<std::string> summaries;
    for (const ShownNotification& shown : notices.shown()) {
        summaries.push_back(shown.summary);
    }
    EXPECT_EQ(std::ranges::count(summaries, std::string("The backlog on disk has ended")), 1) << app_.log();
}

}  // namespace
}  // namespace vastrel::test
