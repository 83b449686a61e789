// A clip file gets the clip's name only once it is complete: before that the folder shows
// nothing, a save that ends at any point leaves nothing, and the name is taken without
// replacing what another program put there meanwhile.
#include "clip/clip_file.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "clip/save.h"
#include "support/media_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

using std::filesystem::path;

// A directory is listed in no fixed order, so the names are sorted before they are compared with
// exact lists. Hidden names are listed too, which lets the tests see a leftover partial file.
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
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement, before the caller names or drops the clip.
    std::ofstream(file.handle_path(), std::ios::binary) << text;
}

TEST(ClipFile, HasNoNameUntilItIsNamedAndLeavesNothingUnnamed)
{
    const test::TempDir folder;
    {
        // The inner scope ends without a call to name(), so the destructor alone has to see to it
        // that nothing is left in the folder.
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
        // Runs after the clip file is created and before it is named, so a free name found at
        // creation is no longer free. The last case wants a name that already carries a number:
        // counting goes on from there, past the taken 2 and 3 to 4, instead of adding a second
        // number.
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
            // The folder and the dangling link are not regular files and have no text to compare.
            // What remains was put there by the case itself and must still read as it was written.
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
        // The mask belongs to the whole process, so it is put back before an assertion can leave
        // the test. It is in force during create() but not during name(), so the permissions have
        // to follow from the mask at creation: 022 gives 0644 and 077 gives 0600.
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
    // This remove deletes a directory only if it is empty, which it is because the clip being
    // written has no entry there yet.
    std::filesystem::remove(folder);
    const auto named = file->name();
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().to_string(),
              "the clip cannot be named " + (folder / "clip.mp4").string() + ": No such file or directory");
    EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{});
}

// Makes this process's file systems behave as one without unnamed files (open with
// O_TMPFILE fails with EOPNOTSUPP, as on many FUSE file systems) and, if asked, without
// exclusive renames (renameat2 fails with EINVAL, as on NFS). No file system on a test
// machine lacks these, so the kernel's system call filter stands in.
bool refuse_unnamed_files(bool refuse_exclusive_renames)
{
#if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // The filter's answer carries the error number in its low bits. The call is then not carried
    // out, and the caller sees it fail with that errno.
    const auto errno_of = [](int error) { return SECCOMP_RET_ERRNO | static_cast<uint32_t>(error); };
    // The two numbers at the end of a jump say how many instructions to skip on a match and on a
    // mismatch, so they must be counted again when a line is added or removed. For renameat2, 0
    // and 2 mean that a match goes on to its verdict and anything else skips both returns and
    // reaches the openat check. The architecture is tested first because call numbers differ
    // between architectures.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 2),
        BPF_STMT(BPF_RET | BPF_K, refuse_exclusive_renames ? errno_of(EINVAL) : SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags' low word, where the bit lies that O_TMPFILE adds to O_DIRECTORY.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, errno_of(EOPNOTSUPP)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without extra privileges the kernel accepts a filter only from a process that has given up
    // gaining new ones, so the prctl comes first. Neither step can be undone, which is why the
    // caller does this in a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// Where the folder cannot make unnamed files, the clip is written under a hidden name
// beside it that goes when the clip is named or dropped, and the name is still taken
// without replacing anything.
TEST(ClipFile, WithoutUnnamedFilesAHiddenNameStandsIn)
{
    for (const bool refuse_exclusive_renames : {false, true}) {
        SCOPED_TRACE(refuse_exclusive_renames ? "nor exclusive renames" : "exclusive renames");
        const test::TempDir folder;
        // The filter stays with the process that installs it, so the whole scenario runs in a
        // child. Its findings come back as one string for the parent to compare, the lack of a
        // filter included.
        const std::string seen = test::in_child_process([&] {
            if (!refuse_unnamed_files(refuse_exclusive_renames)) {
                return std::string("no system call filter");
            }
            std::string text;
            {
                auto dropped = ClipFile::create(folder.path() / "dropped.mp4");
                write_through(*dropped, "half a clip");
                // Listed while dropped is still alive, so the hidden name must show here and be
                // gone from the list taken after the scope.
                text += "writing: " + joined(names_in(folder.path()));
            }
            text += "; dropped: " + joined(names_in(folder.path()));
            auto file = ClipFile::create(folder.path() / "clip.mp4");
            write_through(*file, "ours");
            std::ofstream(folder.path() / "clip.mp4") << "theirs";
            const auto named = file->name();
            text += "; named: " + (named ? named->filename().string() : named.error().to_string());
            text += "; left: " + joined(names_in(folder.path()));
            return text;
        });
        if (seen == "no system call filter") {
            GTEST_SKIP() << "no seccomp filter on this machine";
        }
        // Both rounds expect the same text, so the fallback without exclusive renames must also
        // move on to the next free name. "clip (2).mp4" sorts before "clip.mp4" because a space
        // comes before a dot. No .part name may be left.
        EXPECT_EQ(seen, "writing: .dropped.mp4.1.part; dropped: ; named: clip (2).mp4; left: clip (2).mp4, clip.mp4");
        EXPECT_EQ(test::read_file(folder.path() / "clip (2).mp4"), "ours");
        EXPECT_EQ(test::read_file(folder.path() / "clip.mp4"), "theirs");
    }
}

// The save ended at once by the kernel (SIGXFSZ, whose default ends the process as SIGKILL
// does) when it writes past a file size limit: the clip must not be there cut short.
TEST(ClipFile, ASaveEndedAtAnyPointLeavesNothing)
{
    const test::EncodedStream video = test::encode_video(300);
    PacketBacklog backlog(video.description, {}, 120);
    for (const AvPacketPtr& packet : video.packets) {
        // push takes ownership, so the backlog gets clones and the encoded stream keeps its own
        // packets.
        backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
    }
    const test::TempDir reference_folder;
    const auto reference = save_clip(backlog, reference_folder.path() / "clip.mp4");
    ASSERT_TRUE(reference) << reference.error().to_string();
    // A complete save of the same backlog gives the size from which the limits are taken. One byte
    // less than the full size lets the save get as far as possible and still hit the limit.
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
            // The default action of SIGXFSZ also dumps core, and a limit of zero prevents the core
            // file. All limits are set after the fork, so the test process keeps its own.
            setrlimit(RLIMIT_CORE, &no_core);
            const rlimit limit{c.limit_bytes, c.limit_bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across fork, and the write would then fail with an
            // error instead of ending the process.
            std::signal(SIGXFSZ, SIG_DFL);
            (void)save_clip(backlog, folder.path() / "clip.mp4");
            // Reached if the save returns after all. _exit leaves without running the test
            // program's exit handlers a second time, and the normal exit status then fails the
            // signal check in the parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Shows that the save was really cut off by the limit. Without this check an empty folder
        // could also come from a save that failed early and tidied up after itself.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.name << ": status " << status;
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
