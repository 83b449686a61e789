// The recording engine saving into folders that fail it: a full disk, a folder it may
// not write, a folder deleted or replaced while it records. Each runs the real program
// in its clip mode in the test desktop; a failed save must leave no partial clip behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "fault_tools.h"
#include "support/desktop_scene.h"
#include "support/lacking.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

struct SaveFault {
    const char* name;
    // The clip folder on a full disk (needs the right to mount).
    bool full_disk = false;
    // The clip folder without write permission, and the program without the power to
    // override it (root has it otherwise).
    bool read_only_folder = false;
    // Done once the recording runs.
    std::function<void(const ClipSetup&)> while_recording = [](const ClipSetup&) {};
    // Empty: the save must work.
    const char* error_text = "";
};

class ClipSaveFaults : public ::testing::TestWithParam<SaveFault> {
protected:
    void SetUp() override
    {
        if (!have_desktop()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
    }
};

TEST_P(ClipSaveFaults, FailsWithItsCauseAndNoPartialClipOrSaves)
{
    const SaveFault& fault = GetParam();
    // Enough moving picture that a few seconds of clip need megabytes.
    MovingPicture picture;
    Tone tone(440);
    ClipSetup setup("[audio]\nmic = false\n");
    std::optional<FullDisk> disk;
    if (fault.full_disk) {
        disk.emplace(setup.clips());
        if (!disk->mounted()) {
            GTEST_SKIP() << lacking("the right to mount a tmpfs: " + disk->error());
        }
    }
    std::vector<std::string> argv{VASTREL_BINARY, "--clip", "5", setup.config().string()};
    if (fault.read_only_folder) {
        std::filesystem::permissions(setup.clips(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        argv = without_access_override(argv);
    }
    Child program(argv);
    ASSERT_TRUE(wait_for_log(program, "[INFO] recording ")) << program.errors_so_far();
    fault.while_recording(setup);
    const Finished finished = program.wait();

    if (*fault.error_text == '\0') {
        ASSERT_EQ(finished.status, 0) << finished.err;
        const auto clips = mp4_files_under(setup.clips());
        ASSERT_EQ(clips.size(), 1u);
        expect_valid_clip_with_sound(clips.front());
    } else {
        EXPECT_EQ(finished.status, 1) << finished.err;
        EXPECT_NE(finished.err.find(fault.error_text), std::string::npos) << finished.err;
        EXPECT_EQ(mp4_files_under(setup.dir()), std::vector<std::filesystem::path>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ClipSaveFaults,
    ::testing::Values(
        SaveFault{.name = "FullDisk", .full_disk = true, .error_text = "No space left on device"},
        SaveFault{.name = "ReadOnlyFolder", .read_only_folder = true, .error_text = "avio_open: Permission denied"},
        SaveFault{.name = "FolderReplacedByAFile",
                  .while_recording =
                      [](const ClipSetup& setup) {
                          std::filesystem::remove_all(setup.clips());
                          std::ofstream(setup.clips()) << "not a folder\n";
                      },
                  .error_text = "Not a directory"},
        SaveFault{.name = "FolderDeletedIsMadeAgain",
                  .while_recording = [](const ClipSetup& setup) { std::filesystem::remove_all(setup.clips()); }}),
    [](const ::testing::TestParamInfo<SaveFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vastrel::test
