/*
 * Sets up conditions the real program has to fail under or cope with, and checks what it leaves
 * behind. A full disk lasts from constructor to destructor, while the access helper only rewrites
 * a command line for the caller to run. The log helpers search the program's error output, and the
 * clip check decodes with ffmpeg before it looks at streams and loudness.
 */
#include "fault_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/media_probe.h"
#include "support/wait_for.h"

namespace vastrel::test {

FullDisk::FullDisk(std::filesystem::path folder) : folder_(std::move(folder))
{
    const Finished mount = run({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder_.string()});
    mounted_ = mount.status == 0;
    error_ = mount.err;
    if (mounted_) {
        // The filler lives in a subfolder, so that the folder holds no clip-like file.
        std::filesystem::create_directory(folder_ / "filler");
        std::ofstream filler(folder_ / "filler" / "bytes", std::ios::binary);
        // tmpfs hands out whole pages, so page-sized writes leave nothing free.
        const std::string page(4096, 'x');
        // Flushing after each page makes the failure show at the page that no longer fits, which
        // ends the loop; 1 MiB holds at most 256 pages of 4096 bytes.
        while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
        }
    }
}

FullDisk::~FullDisk()
{
    if (mounted_) {
        // Lazy, so that a file a failed test left open cannot keep the mount.
        run({"umount", "-l", folder_.string()});
    }
}

std::vector<std::string> without_access_override(std::vector<std::string> argv)
{
    if (geteuid() != 0) {
        return argv;
    }
    // When root executes a program it gains the union of the inheritable and bounding sets, so
    // both must lose these two.
    const std::string caps = "-dac_override,-dac_read_search";
    argv.insert(argv.begin(), {"setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps, "--"});
    return argv;
}

bool wait_for_log(const Child& program, const std::string& text)
{
    return wait_for([&] { return program.errors_so_far().find(text) != std::string::npos; });
}

int count_of(const std::string& log, const std::string& text)
{
    int count = 0;
    // Resuming past the match keeps matches from overlapping: "aa" in "aaaa" counts 2.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

std::vector<std::filesystem::path> mp4_files_under(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // Errors go to the error code instead of being thrown, so a missing folder gives an empty
    // list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".mp4") {
            found.push_back(it->path());
        }
    }
    return found;
}

void expect_valid_clip_with_sound(const std::filesystem::path& clip)
{
    const Finished decoded = run({"ffmpeg", "-v", "warning", "-i", clip.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << clip;
    EXPECT_EQ(decoded.err, "") << clip;
    const ClipInfo info = probe_clip(clip);
    // Ends the check when there are fewer than two streams, since both are indexed below.
    ASSERT_GE(info.streams.size(), 2u) << clip;
    EXPECT_EQ(info.streams[0].type, "video");
    EXPECT_EQ(info.streams[1].type, "audio");
    const DecodedAudio audio = decode_audio(clip, 0);
    EXPECT_GT(rms(audio.samples), 0.01) << clip << " is silent";
}

}  // namespace vastrel::test
