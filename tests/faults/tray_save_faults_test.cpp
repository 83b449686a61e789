// The tray application saving into folders that fail it while it runs: the save fails
// with its cause in the log and a toast, leaves no partial clip, and the next save after
// the cause is gone works, all in the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/lacking.h"
#include "support/notifications.h"
#include "support/wait_for.h"
#include "tray_app.h"

namespace vastrel::test {
namespace {

// A cause of failure that lasts while the returned object lives; null when it cannot be
// brought about here.
using Cause = std::function<std::shared_ptr<void>(const TrayApp&)>;

struct TraySaveFault {
    const char* name;
    Cause cause;
    bool drop_access_override = false;
    // Empty: the save works despite the fault.
    const char* error_text = "";
};

struct Undo {
    std::function<void()> undo;
    ~Undo() { undo(); }
};

std::shared_ptr<void> on_exit(std::function<void()> undo) { return std::make_shared<Undo>(std::move(undo)); }

class TraySaveFaults : public ::testing::TestWithParam<TraySaveFault> {
protected:
    void SetUp() override
    {
        if (!have_desktop() || !have_notification_server()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
    }
};

TEST_P(TraySaveFaults, FailsWithItsCauseThenSavesOnceTheCauseIsGone)
{
    const TraySaveFault& fault = GetParam();
    MovingPicture picture;
    Tone tone(440);
    TrayApp app("[audio]\nmic = false\n");
    ASSERT_TRUE(app.start(fault.drop_access_override)) << app.log();
    // A few seconds of backlog, with keyframes and sound.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    {
        const auto cause = fault.cause(app);
        if (!cause) {
            GTEST_SKIP() << lacking(std::string("what brings about ") + fault.name);
        }
        // Only this save's toast counts: the desktop's history holds the earlier tests' too.
        const NotificationsSince notices;
        const auto clip = app.save();
        if (*fault.error_text == '\0') {
            ASSERT_FALSE(clip.empty()) << app.log();
            expect_valid_clip_with_sound(clip);
        } else {
            EXPECT_TRUE(clip.empty()) << app.log();
            EXPECT_NE(app.log().find(std::string("[ERROR] save: ")), std::string::npos) << app.log();
            EXPECT_NE(app.log().find(fault.error_text), std::string::npos) << app.log();
            EXPECT_EQ(mp4_files_under(app.dir()), std::vector<std::filesystem::path>{});
            std::vector<ShownNotification> shown;
            ASSERT_TRUE(wait_for([&] {
                shown = notices.shown();
                return !shown.empty();
            })) << app.log();
            EXPECT_EQ(shown.front().summary, "The clip could not be saved");
            EXPECT_EQ(shown.front().body, "Open vastrel.log for the cause.");
        }
    }
    const auto clip = app.save();
    ASSERT_FALSE(clip.empty()) << app.log();
    expect_valid_clip_with_sound(clip);
    EXPECT_EQ(count_of(app.log(), "[INFO] recording "), 1) << "the recording was restarted:\n" << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TraySaveFaults,
    ::testing::Values(
        TraySaveFault{.name = "FullDisk",
                      .cause = [](const TrayApp& app) -> std::shared_ptr<void> {
                          auto disk = std::make_shared<FullDisk>(app.clips());
                          return disk->mounted() ? disk : nullptr;
                      },
                      .error_text = "No space left on device"},
        TraySaveFault{.name = "ReadOnlyFolder",
                      .cause =
                          [](const TrayApp& app) {
                              using std::filesystem::perms;
                              std::filesystem::permissions(app.clips(), perms::owner_read | perms::owner_exec);
                              return on_exit([folder = app.clips()] {
                                  std::filesystem::permissions(folder, perms::owner_all);
                              });
                          },
                      .drop_access_override = true,
                      .error_text = "avio_open: Permission denied"},
        TraySaveFault{.name = "FolderReplacedByAFile",
                      .cause =
                          [](const TrayApp& app) {
                              std::filesystem::remove_all(app.clips());
                              std::ofstream(app.clips()) << "not a folder\n";
                              return on_exit([folder = app.clips()] { std::filesystem::remove(folder); });
                          },
                      .error_text = "Not a directory"},
        TraySaveFault{.name = "FolderDeletedIsMadeAgain",
                      .cause =
                          [](const TrayApp& app) {
                              std::filesystem::remove_all(app.clips());
                              return on_exit([] {});
                          }}),
    [](const ::testing::TestParamInfo<TraySaveFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vastrel::test
