#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "clip/recover.h"
#include "clip/save.h"
#include "core/backlog_record.h"
#include "support/lacking.h"
#include "support/media_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;
using test::EncodedStream;

// Ten seconds of real video at 8 Mbit/s (some ten blocks; keyframe every 2 s) and two
// audio tracks, pushed alike into a backlog in memory and one on disk.
class DiskBacklog : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        video_ = new EncodedStream(test::encode_video(
            600, test::VideoSettings{.width = 640, .height = 360, .bit_rate = 8'000'000}));
        audio_ = new std::vector<EncodedStream>();
        audio_->push_back(test::encode_audio(10, 440));
        audio_->push_back(test::encode_audio(10, 660));
    }
    static void TearDownTestSuite()
    {
        delete video_;
        delete audio_;
    }

    static std::shared_ptr<PacketBacklog> empty_backlog(uint32_t seconds, std::shared_ptr<BacklogFolder> folder)
    {
        return std::make_shared<PacketBacklog>(video_->description,
                                               std::vector{(*audio_)[0].description, (*audio_)[1].description},
                                               seconds, std::move(folder));
    }

    // Pushes the packets of [from, to) seconds, the streams in turn as a recording does.
    static void push_seconds(PacketBacklog& backlog, double from, double to)
    {
        for (const AvPacketPtr& packet : video_->packets) {
            if (packet->pts >= from * 60 && packet->pts < to * 60) {
                backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
            }
        }
        for (std::size_t track = 0; track < 2; ++track) {
            for (const AvPacketPtr& packet : (*audio_)[track].packets) {
                if (packet->pts >= from * 48000 && packet->pts < to * 48000) {
                    backlog.audio(track).push(AvPacketPtr(av_packet_clone(packet.get())));
                }
            }
        }
    }

    std::shared_ptr<BacklogFolder> new_folder()
    {
        auto folder = BacklogFolder::create(cache_);
        EXPECT_TRUE(folder) << folder.error().to_string();
        return folder ? *folder : nullptr;
    }

    // Bytes of each stream's block files in the folder.
    static std::map<char, uint64_t> bytes_on_disk(const fs::path& folder)
    {
        std::map<char, uint64_t> bytes;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("s")) {
                bytes[name[1]] += entry.file_size();
            }
        }
        return bytes;
    }

    test::TempDir temp_;
    const fs::path cache_ = temp_.path() / "cache" / "vastrel";
    static inline EncodedStream* video_ = nullptr;
    static inline std::vector<EncodedStream>* audio_ = nullptr;
};

// Every packet of the clip: stream, timestamps, flags, size and a checksum of its data.
std::vector<std::string> packets_of(const fs::path& clip)
{
    return test::probe_lines(clip, {"-show_data_hash", "CRC32", "-show_entries",
                                    "packet=stream_index,pts,dts,duration,flags,size,data_hash"});
}

bool decodes_cleanly(const fs::path& clip)
{
    return test::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", clip.string(), "-f", "null", "-"})
               .status == 0;
}

TEST_F(DiskBacklog, SavesTheSamePacketsAsABacklogInMemory)
{
    struct Case {
        const char* name;
        uint32_t window;
        std::optional<uint32_t> last_seconds;
        AfterSave after;
    };
    const Case cases[] = {
        {"all of it", 60, std::nullopt, AfterSave::keep},
        {"a trimmed window", 5, std::nullopt, AfterSave::keep},
        {"the last seconds", 60, 3, AfterSave::keep},
        {"cleared after a save", 60, std::nullopt, AfterSave::clear},
    };
    for (const Case& c : cases) {
        const auto memory = empty_backlog(c.window, nullptr);
        const auto disk = empty_backlog(c.window, new_folder());
        std::vector<std::vector<std::string>> clips[2];
        for (const auto& [index, backlog] : {std::pair{0, memory}, std::pair{1, disk}}) {
            push_seconds(*backlog, 0, 6);
            const auto first = save_clip(*backlog, temp_.path() / fmt::format("{}-{}-a.mp4", c.name, index),
                                         c.last_seconds, c.after);
            ASSERT_TRUE(first) << c.name << ": " << first.error().to_string();
            push_seconds(*backlog, 6, 10);
            const auto second = save_clip(*backlog, temp_.path() / fmt::format("{}-{}-b.mp4", c.name, index),
                                          c.last_seconds, c.after);
            ASSERT_TRUE(second) << c.name << ": " << second.error().to_string();
            clips[index] = {packets_of(first->path), packets_of(second->path)};
            EXPECT_TRUE(decodes_cleanly(second->path)) << c.name;
        }
        EXPECT_FALSE(disk->folder()->ended()) << c.name;
        EXPECT_EQ(disk->video().snapshot().size(), 0u) << c.name << ": the disk backlog holds no packet in memory";
        for (std::size_t clip = 0; clip < 2; ++clip) {
            EXPECT_GT(clips[0][clip].size(), 100u) << c.name;
            EXPECT_EQ(clips[1][clip], clips[0][clip]) << c.name << ", clip " << clip;
        }
        // Audio on disk is trimmed a block at a time, and counted so.
        EXPECT_EQ(disk->video().bytes(), memory->video().bytes()) << c.name;
    }
}

TEST_F(DiskBacklog, KeepsTheWindowAndAtMostOneBlockPerStreamOnDisk)
{
    const auto memory = empty_backlog(2, nullptr);
    const auto disk = empty_backlog(2, new_folder());
    const fs::path folder = disk->folder()->path();
    uint64_t most_video = 0;
    for (double second = 0; second < 10; second += 0.25) {
        push_seconds(*memory, second, second + 0.25);
        push_seconds(*disk, second, second + 0.25);
        // What the window holds: the memory backlog's packets, each with its record header.
        const auto on_disk = bytes_on_disk(folder);
        for (std::size_t stream = 0; stream < 3; ++stream) {
            const StreamBacklog& held = stream == 0 ? memory->video() : memory->audio(stream - 1);
            const uint64_t window = held.bytes() + held.snapshot().size() * sizeof(RecordHeader);
            const uint64_t files = on_disk.contains(char('0' + stream)) ? on_disk.at(char('0' + stream)) : 0;
            EXPECT_LE(files, window + PacketBlock::capacity) << "stream " << stream << " at " << second << " s";
            EXPECT_GT(files, 0u);
        }
        most_video = std::max(most_video, on_disk.at('0'));
    }
    // 2 s at 8 Mbit/s and its keyframe interval: more than a block, so blocks did leave.
    EXPECT_GT(most_video, 2 * PacketBlock::capacity);
    EXPECT_LT(bytes_on_disk(folder).at('0'), 7 * PacketBlock::capacity);

    std::weak_ptr<PacketBacklog> watch = disk;
    const_cast<std::shared_ptr<PacketBacklog>&>(disk).reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(fs::exists(folder)) << "the folder goes with its backlog";
}

TEST_F(DiskBacklog, KeepsItsFilesPrivate)
{
    const auto backlog = empty_backlog(60, new_folder());
    push_seconds(*backlog, 0, 3);
    const fs::path folder = backlog->folder()->path();
    const auto mode = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(cache_), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(folder.parent_path(), cache_);
    EXPECT_TRUE(folder.filename().string().starts_with("backlog-"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 5u) << "lock, streams and the blocks";
}

TEST_F(DiskBacklog, FollowsNoLinkPlantedInItsWay)
{
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(cache_.parent_path());

    // A link in place of the cache folder: no backlog there.
    fs::create_directory_symlink(elsewhere, cache_);
    const auto through_link = BacklogFolder::create(cache_);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error().to_string().starts_with(cache_.string() + ": ")) << through_link.error().to_string();
    fs::remove(cache_);

    // A link where the next block file goes: the disk backlog ends, nothing is written
    // through it, and recording goes on in memory.
    const auto backlog = empty_backlog(60, new_folder());
    const fs::path target = elsewhere / "target";
    fs::create_symlink(target, backlog->folder()->path() / block_file_name(0, 0));
    push_seconds(*backlog, 0, 2);
    ASSERT_TRUE(backlog->folder()->ended());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(backlog->video().snapshot().size(), 120u);
    ASSERT_TRUE(backlog->folder()->failure());
    EXPECT_NE(backlog->folder()->failure()->to_string().find("File exists"), std::string::npos)
        << backlog->folder()->failure()->to_string();
}

TEST_F(DiskBacklog, AFullDiskEndsItAndRecordingGoesOnInMemoryAfterWhatIsOnDisk)
{
    // About two seconds of the video fit.
    fs::create_directories(cache_);
    const test::Finished mount = test::run({"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", cache_.string()});
    if (mount.status != 0) {
        GTEST_SKIP() << test::lacking("the right to mount a small tmpfs (root): " + mount.err);
    }
    struct Unmount {
        fs::path folder;
        ~Unmount() { test::run({"umount", "-l", folder.string()}); }
    } unmount{cache_};

    struct Case {
        const char* name;
        uint32_t window;
        bool disk_part_left;  // at the end
    };
    const Case cases[] = {{"all of it kept", 60, true}, {"the window moved past the disk", 3, false}};
    for (const Case& c : cases) {
        const auto memory = empty_backlog(c.window, nullptr);
        const auto disk = empty_backlog(c.window, new_folder());
        std::vector<std::string> clips[2];
        for (const auto& [index, backlog] : {std::pair{0, memory}, std::pair{1, disk}}) {
            push_seconds(*backlog, 0, 10);
            const auto saved = save_clip(*backlog, temp_.path() / fmt::format("{}-{}.mp4", c.name, index));
            ASSERT_TRUE(saved) << c.name << ": " << saved.error().to_string();
            clips[index] = packets_of(saved->path);
        }
        ASSERT_TRUE(disk->folder()->ended()) << c.name;
        EXPECT_NE(disk->folder()->failure()->to_string().find("No space left on device"), std::string::npos)
            << disk->folder()->failure()->to_string();
        EXPECT_GT(clips[0].size(), 300u) << c.name;
        EXPECT_EQ(clips[1], clips[0]) << c.name;
        EXPECT_EQ(disk->video().snapshot().empty(), false) << c.name;
        EXPECT_EQ(bytes_on_disk(disk->folder()->path()).contains('0'), c.disk_part_left) << c.name;
    }
}

// The folder of a backlog recorded in a child process that then ends as a kill would
// leave it: nothing removed, the lock released.
fs::path left_by_a_killed_run(const std::function<fs::path()>& record)
{
    return test::in_child_process([&] { return record().string(); });
}

fs::path newest_block(const fs::path& folder, char stream)
{
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == 's' && name[1] == stream && entry.path() > newest) {
            newest = entry.path();
        }
    }
    return newest;
}

TEST_F(DiskBacklog, ABacklogLeftByAKilledRunBecomesAClipWithoutItsTornRecord)
{
    // The same packets as a save of everything but the torn one.
    const auto memory = empty_backlog(60, nullptr);
    push_seconds(*memory, 0, 359.0 / 60);
    const auto saved = save_clip(*memory, temp_.path() / "memory.mp4");
    ASSERT_TRUE(saved) << saved.error().to_string();
    const auto expected = packets_of(saved->path);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> tear;  // the newest video block
    };
    const Case cases[] = {
        {"cut short by the kill", [](const fs::path& block) { fs::resize_file(block, fs::file_size(block) - 100); }},
        {"zeros from a power loss",
         [](const fs::path& block) {
             std::fstream file(block, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(block) - 100));
             file.write(std::string(100, '\0').data(), 100);
         }},
    };
    for (const Case& c : cases) {
        const fs::path left = left_by_a_killed_run([&] {
            auto* leaked = new std::shared_ptr<PacketBacklog>(empty_backlog(60, new_folder()));
            push_seconds(**leaked, 0, 6);
            return (*leaked)->folder()->path();
        });
        ASSERT_TRUE(fs::is_directory(left)) << c.name;
        c.tear(newest_block(left, '0'));
        // A backlog that is being recorded is not touched.
        const auto live = empty_backlog(60, new_folder());
        push_seconds(*live, 0, 1);

        const fs::path wanted = temp_.path() / "clips" / "Recovered clip.mp4";
        const auto recoveries = recover_backlogs(cache_, [&] { return wanted; });
        ASSERT_EQ(recoveries.size(), 1u) << c.name;
        EXPECT_EQ(recoveries[0].folder, left) << c.name;
        ASSERT_TRUE(recoveries[0].outcome) << c.name << ": " << recoveries[0].outcome.error().to_string();
        ASSERT_TRUE(*recoveries[0].outcome) << c.name;
        const SavedClip& clip = **recoveries[0].outcome;
        EXPECT_EQ(clip.path, wanted) << c.name;
        EXPECT_DOUBLE_EQ(clip.seconds, 359.0 / 60) << c.name;
        EXPECT_FALSE(fs::exists(left)) << c.name << ": the recovered backlog's files go";
        EXPECT_TRUE(fs::exists(live->folder()->path())) << c.name;

        EXPECT_EQ(packets_of(clip.path), expected) << c.name;
        // The streams as the muxer was told of them in the killed run.
        const std::vector<std::string> stream_fields{
            "-show_entries", "stream=index,codec_name,profile,width,height,pix_fmt,sample_rate,channels,"
                             "channel_layout,extradata_size"};
        EXPECT_EQ(test::probe_lines(clip.path, stream_fields), test::probe_lines(saved->path, stream_fields))
            << c.name;
        const auto video = test::probe_lines(clip.path, {"-select_streams", "v:0", "-show_entries", "packet=flags"});
        ASSERT_EQ(video.size(), 359u) << c.name;
        EXPECT_EQ(test::with_set_flags(video.front()), "K") << c.name;
        EXPECT_TRUE(decodes_cleanly(clip.path)) << c.name;
        fs::remove(clip.path);
    }
}

TEST_F(DiskBacklog, ARecoveryThatFailsKeepsTheFiles)
{
    struct Case {
        const char* name;
        double video_seconds;                      // 0: audio alone, no keyframe
        std::function<void(const fs::path&)> harm;  // done to the left folder
        bool fails;
        bool folder_stays;
    };
    const Case cases[] = {
        {"a damaged streams file", 3,
         [](const fs::path& folder) { fs::resize_file(folder / "streams", fs::file_size(folder / "streams") - 1); },
         true, true},
        {"a clip folder that cannot be made", 3, [](const fs::path&) {}, true, true},
        {"no keyframe: nothing to save, removed", 0, [](const fs::path&) {}, false, false},
    };
    for (const Case& c : cases) {
        const fs::path left = left_by_a_killed_run([&] {
            auto* leaked = new std::shared_ptr<PacketBacklog>(empty_backlog(60, new_folder()));
            if (c.video_seconds > 0) {
                push_seconds(**leaked, 0, c.video_seconds);
            } else {
                (*leaked)->audio(0).push(AvPacketPtr(av_packet_clone((*audio_)[0].packets.front().get())));
            }
            return (*leaked)->folder()->path();
        });
        c.harm(left);
        const std::size_t files = std::distance(fs::directory_iterator(left), fs::directory_iterator());
        // A plain file where the clip's folder would go.
        std::ofstream(temp_.path() / "blocked").put('x');
        const fs::path wanted = std::string_view(c.name).starts_with("a clip folder")
                                    ? temp_.path() / "blocked" / "clip.mp4"
                                    : temp_.path() / "clip.mp4";

        const auto recoveries = recover_backlogs(cache_, [&] { return wanted; });
        ASSERT_EQ(recoveries.size(), 1u) << c.name;
        EXPECT_EQ(!recoveries[0].outcome, c.fails) << c.name;
        if (recoveries[0].outcome) {
            EXPECT_FALSE(*recoveries[0].outcome) << c.name;
        }
        EXPECT_EQ(fs::exists(left), c.folder_stays) << c.name;
        if (c.folder_stays) {
            EXPECT_EQ(std::distance(fs::directory_iterator(left), fs::directory_iterator()), files) << c.name;
            fs::remove_all(left);
        }
        EXPECT_FALSE(fs::exists(temp_.path() / "clip.mp4")) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
