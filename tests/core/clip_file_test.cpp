// A clip file gets the clip's name only once it is complete: before that the folder shows
// nothing, a save that ends at any point leaves nothing, and the name is taken without
// replacing what another program put there meanwhile.
#include "core/clip_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/save.h"
#include "support/media_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

using std::filesystem::path;

std::vector<std::string> names_in(const path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `text` through the handle, as the muxer does.
void write_through(const ClipFile& file, const std::string& text)
{
    std::ofstream(file.handle_path(), std::ios::binary) << text;
}

TEST(ClipFile, HasNoNameUntilItIsNamedAndLeavesNothingUnnamed)
{
    const test::TempDir folder;
    {
        auto dropped = ClipFile::create(folder.path() / "dropped.mp4");
        ASSERT_TRUE(dropped) << dropped.error().to_string();
        write_through(*dropped, "half a clip");
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{});

    auto file = ClipFile::create(folder.path() / "clip.mp4");
    ASSERT_TRUE(file) << file.error().to_string();
    write_through(*file, "a whole clip");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{});
    const auto named = file->name();
    ASSERT_TRUE(named) << named.error().to_string();
    EXPECT_EQ(*named, folder.path() / "clip.mp4");
    EXPECT_EQ(test::read_file(*named), "a whole clip");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"clip.mp4"});
}

TEST(ClipFile, ANameTakenWhileTheClipIsWrittenMovesItToTheNextFreeName)
{
    const struct {
        const char* name;
        const char* wanted;
        std::function<void(const path& folder)> take;
        const char* named;
    } cases[] = {
        {"a file", "clip.mp4", [](const path& folder) { std::ofstream(folder / "clip.mp4") << "theirs"; },
         "clip (2).mp4"},
        {"a folder", "clip.mp4", [](const path& folder) { std::filesystem::create_directory(folder / "clip.mp4"); },
         "clip (2).mp4"},
        {"a dangling link", "clip.mp4",
         [](const path& folder) { std::filesystem::create_symlink(folder / "nowhere", folder / "clip.mp4"); },
         "clip (2).mp4"},
        {"the next name as well", "clip (2).mp4",
         [](const path& folder) {
             std::ofstream(folder / "clip (2).mp4") << "theirs";
             std::ofstream(folder / "clip (3).mp4") << "theirs";
         },
         "clip (4).mp4"},
    };
    for (const auto& c : cases) {
        const test::TempDir folder;
        auto file = ClipFile::create(folder.path() / c.wanted);
        ASSERT_TRUE(file) << c.name;
        write_through(*file, "ours");
        c.take(folder.path());
        const auto named = file->name();
        ASSERT_TRUE(named) << c.name << ": " << named.error().to_string();
        EXPECT_EQ(*named, folder.path() / c.named) << c.name;
        EXPECT_EQ(test::read_file(*named), "ours") << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "nowhere")) << c.name << ": written through the link";
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path() != *named && entry.is_regular_file()) {
                EXPECT_EQ(test::read_file(entry.path()), "theirs") << c.name << ": " << entry.path() << " changed";
            }
        }
    }
}

TEST(ClipFile, GetsThePermissionsANewFileGets)
{
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const test::TempDir folder;
        const mode_t before = umask(mask);
        auto file = ClipFile::create(folder.path() / "clip.mp4");
        umask(before);
        ASSERT_TRUE(file);
        const auto named = file->name();
        ASSERT_TRUE(named);
        struct stat status {};
        ASSERT_EQ(stat(named->c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    }
}

TEST(ClipFile, AFolderGoneBeforeTheNameIsGivenFailsTheSave)
{
    const test::TempDir parent;
    const path folder = parent.path() / "clips";
    std::filesystem::create_directory(folder);
    auto file = ClipFile::create(folder / "clip.mp4");
    ASSERT_TRUE(file);
    std::filesystem::remove(folder);
    const auto named = file->name();
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().to_string(),
              "the clip cannot be named " + (folder / "clip.mp4").string() + ": No such file or directory");
    EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{});
}

// The save ended at once by the kernel (SIGXFSZ, whose default ends the process as SIGKILL
// does) when it writes past a file size limit: the clip must not be there cut short.
TEST(ClipFile, ASaveEndedAtAnyPointLeavesNothing)
{
    const test::EncodedStream video = test::encode_video(300);
    PacketBacklog backlog(video.description, {}, 120);
    for (const AvPacketPtr& packet : video.packets) {
        backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
    }
    const test::TempDir reference_folder;
    const auto reference = save_clip(backlog, reference_folder.path() / "clip.mp4");
    ASSERT_TRUE(reference) << reference.error().to_string();
    const auto full_size = static_cast<rlim_t>(std::filesystem::file_size(reference->path));

    const struct {
        const char* name;
        rlim_t limit_bytes;
    } cases[] = {
        {"while writing packets", full_size / 2},
        {"while moving the index to the front", full_size - 1},
    };
    for (const auto& c : cases) {
        const test::TempDir folder;
        const pid_t child = fork();
        if (child == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const rlimit limit{c.limit_bytes, c.limit_bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_DFL);
            (void)save_clip(backlog, folder.path() / "clip.mp4");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.name << ": status " << status;
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
