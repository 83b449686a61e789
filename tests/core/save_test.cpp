#include "clip/save.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "support/media_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel {
namespace {

using test::EncodedStream;

// Ten seconds of real video (60 fps, keyframe every 2 s) and two audio tracks.
class SaveClip : public testing::Test {
protected:
    // Encoding is done once for the suite. The tests share these streams and put clones in their
    // backlogs, so that the originals stay usable for the next test.
    static void SetUpTestSuite()
    {
        video_ = new EncodedStream(test::encode_video(600));
        audio_ = new std::vector<EncodedStream>();
        audio_->push_back(test::encode_audio(10, 440));
        audio_->push_back(test::encode_audio(10, 660));
    }
    static void TearDownTestSuite()
    {
        delete video_;
        delete audio_;
    }

    // A backlog of `seconds` filled with every packet of the streams (video first).
    static std::shared_ptr<PacketBacklog> filled_backlog(uint32_t seconds, std::size_t audio_tracks,
                                                         std::shared_ptr<BacklogFolder> folder = nullptr)
    {
        std::vector<StreamDescription> audio_descriptions;
        for (std::size_t track = 0; track < audio_tracks; ++track) {
            audio_descriptions.push_back((*audio_)[track].description);
        }
        auto backlog =
            std::make_shared<PacketBacklog>(video_->description, audio_descriptions, seconds, std::move(folder));
        for (const AvPacketPtr& packet : video_->packets) {
            backlog->video().push(AvPacketPtr(av_packet_clone(packet.get())));
        }
        for (std::size_t track = 0; track < audio_tracks; ++track) {
            for (const AvPacketPtr& packet : (*audio_)[track].packets) {
                backlog->audio(track).push(AvPacketPtr(av_packet_clone(packet.get())));
            }
        }
        return backlog;
    }

    static std::size_t audio_packets_between(std::size_t track, int64_t start, int64_t end)
    {
        std::size_t count = 0;
        for (const AvPacketPtr& packet : (*audio_)[track].packets) {
            // A packet counts by its start in the half-open range [start, end), even if it plays
            // on past the end.
            count += packet->pts >= start && packet->pts < end ? 1 : 0;
        }
        return count;
    }

    test::TempDir folder_;
    static inline EncodedStream* video_ = nullptr;
    static inline std::vector<EncodedStream>* audio_ = nullptr;
};

// -xerror makes ffmpeg stop with a failing status at the first error, and the null output decodes
// the streams without writing a file.
bool decodes_cleanly(const std::filesystem::path& clip)
{
    return test::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", clip.string(), "-f", "null", "-"})
               .status == 0;
}

TEST_F(SaveClip, WritesTheBacklogAsAPlayableFaststartClip)
{
    // Five seconds: the video queue starts at the keyframe at 4 s (frame 240).
    const auto backlog = filled_backlog(5, 2);
    const std::filesystem::path clip = folder_.path() / "new" / "folder" / "clip.mp4";

    const auto saved = save_clip(*backlog, clip);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->path, clip);
    EXPECT_DOUBLE_EQ(saved->seconds, 6.0);

    EXPECT_EQ(test::probe_lines(clip, {"-show_entries", "stream=index,codec_name,codec_type,time_base"}),
              (std::vector<std::string>{"0,h264,video,1/15360", "1,aac,audio,1/48000", "2,aac,audio,1/48000"}));
    EXPECT_EQ(test::probe_lines(clip, {"-select_streams", "v:0", "-show_entries", "stream=duration"}),
              std::vector<std::string>{"6.000000"});

    const auto video_packets = test::probe_lines(clip, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,flags"});
    ASSERT_EQ(video_packets.size(), 360u);
    EXPECT_EQ(test::with_set_flags(video_packets.front()), "0.000000,K");
    EXPECT_EQ(test::with_set_flags(video_packets[120]), "2.000000,K");
    EXPECT_EQ(test::with_set_flags(video_packets.back()), "5.983333,");

    for (std::size_t track = 0; track < 2; ++track) {
        const auto audio_packets = test::probe_lines(
            clip, {"-select_streams", "a:" + std::to_string(track), "-show_entries", "packet=pts"});
        // Exactly the source packets that start within 4 s to 10 s.
        EXPECT_EQ(audio_packets.size(), audio_packets_between(track, 4 * 48000, 10 * 48000));
        ASSERT_FALSE(audio_packets.empty());
        EXPECT_GE(std::stoll(audio_packets.front()), 0);
        EXPECT_LT(std::stoll(audio_packets.front()), 1024);
        EXPECT_LT(std::stoll(audio_packets.back()), 6 * 48000);
    }

    const auto boxes = test::top_level_boxes(clip);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat) << "the index must precede the media data";
    EXPECT_TRUE(decodes_cleanly(clip));
}

TEST_F(SaveClip, LeavesTheBacklogAsItWas)
{
    const auto backlog = filled_backlog(5, 1);
    const PacketSnapshot before = backlog->video().snapshot();
    const PacketSnapshot audio_before = backlog->audio(0).snapshot();
    ASSERT_TRUE(save_clip(*backlog, folder_.path() / "clip.mp4"));
    EXPECT_EQ(backlog->video().snapshot(), before);
    EXPECT_EQ(backlog->audio(0).snapshot(), audio_before);
    for (const EncodedPacket& packet : before) {
        // A save that subtracted its offset in the held packets themselves would bring the first
        // one from 240 to 0.
        EXPECT_GE(packet->pts, 240);  // timestamps untouched by the muxing
    }
}

// Ten seconds held in a backlog of thirty, keyframes every 2 s: a clip of the last N
// seconds starts at the last keyframe at or before N seconds before the end.
TEST_F(SaveClip, OnlyTheLastSecondsStartAtTheKeyframeBeforeThemAndLeaveTheBacklogWhole)
{
    struct LastCase {
        const char* name;
        uint32_t last_seconds;
        double clip_seconds;
    };
    const LastCase cases[] = {
        {"shorter than one keyframe interval", 1, 2.0},
        {"between two keyframes", 5, 6.0},
        {"ending on a keyframe", 4, 4.0},
        {"as long as what the backlog holds", 10, 10.0},
        {"longer than what the backlog holds", 25, 10.0},
    };
    const auto backlog = filled_backlog(30, 1);
    const PacketSnapshot video_before = backlog->video().snapshot();
    const PacketSnapshot audio_before = backlog->audio(0).snapshot();
    for (const LastCase& c : cases) {
        const std::filesystem::path clip = folder_.path() / (std::string(c.name) + ".mp4");
        const auto saved = save_clip(*backlog, clip, c.last_seconds);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().to_string();
        EXPECT_DOUBLE_EQ(saved->seconds, c.clip_seconds) << c.name;
        EXPECT_GE(saved->seconds, std::min(c.last_seconds, 10u)) << c.name;

        const auto video_packets = test::probe_lines(clip, {"-select_streams", "v:0", "-show_entries", "packet=flags"});
        EXPECT_EQ(video_packets.size(), static_cast<std::size_t>(c.clip_seconds * 60)) << c.name;
        ASSERT_FALSE(video_packets.empty());
        EXPECT_EQ(test::with_set_flags(video_packets.front()), "K") << c.name;
        const int64_t start_ticks = static_cast<int64_t>((10 - c.clip_seconds) * 48000);
        const auto audio_packets = test::probe_lines(clip, {"-select_streams", "a:0", "-show_entries", "packet=pts"});
        EXPECT_EQ(audio_packets.size(), audio_packets_between(0, start_ticks, 10 * 48000)) << c.name;
        EXPECT_TRUE(decodes_cleanly(clip)) << c.name;
    }
    EXPECT_EQ(backlog->video().snapshot(), video_before);
    EXPECT_EQ(backlog->audio(0).snapshot(), audio_before);
}

// Two saves in a row from a backlog of thirty seconds, the first after five seconds of
// recording, the second after five more. Cleared after the first, the second starts at
// the first keyframe from the first's end on (frame 360, keyframes every 2 s) and holds
// exactly the packets from there; kept, it repeats the first.
TEST_F(SaveClip, ClearingAfterASaveStartsTheNextClipAtTheFirstKeyframeAfterIt)
{
    const struct {
        AfterSave after;
        double second_seconds;
        int64_t second_first_frame;
    } cases[] = {{AfterSave::keep, 10.0, 0}, {AfterSave::clear, 4.0, 360}};
    for (const auto& c : cases) {
        const bool clear = c.after == AfterSave::clear;
        PacketBacklog backlog(video_->description, {(*audio_)[0].description}, 30);
        const auto push_until = [&](int64_t video_end) {
            for (const AvPacketPtr& packet : video_->packets) {
                if (packet->pts >= video_end - 300 && packet->pts < video_end) {
                    backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
                }
            }
            for (const AvPacketPtr& packet : (*audio_)[0].packets) {
                if (packet->pts >= (video_end - 300) * 800 && packet->pts < video_end * 800) {
                    backlog.audio(0).push(AvPacketPtr(av_packet_clone(packet.get())));
                }
            }
        };
        push_until(300);
        // A save that fails forgets nothing.
        ASSERT_FALSE(save_clip(backlog, folder_.path() / "a\xFF.mp4", std::nullopt, c.after));
        const auto first = save_clip(backlog, folder_.path() / "first.mp4", std::nullopt, c.after);
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_DOUBLE_EQ(first->seconds, 5.0) << clear;
        push_until(600);
        const auto second = save_clip(backlog, folder_.path() / "second.mp4", std::nullopt, c.after);
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_DOUBLE_EQ(second->seconds, c.second_seconds) << clear;

        std::vector<std::string> expected_sizes;
        for (const AvPacketPtr& packet : video_->packets) {
            if (packet->pts >= c.second_first_frame) {
                expected_sizes.push_back(std::to_string(packet->size));
            }
        }
        // The muxer may change the size of a clip's first picture (seen: one byte more).
        auto sizes = test::probe_lines(second->path, {"-select_streams", "v:0", "-show_entries", "packet=size"});
        ASSERT_EQ(sizes.size(), expected_sizes.size()) << clear;
        EXPECT_TRUE(std::equal(sizes.begin() + 1, sizes.end(), expected_sizes.begin() + 1)) << clear;
        const auto audio_packets =
            test::probe_lines(second->path, {"-select_streams", "a:0", "-show_entries", "packet=pts"});
        EXPECT_EQ(audio_packets.size(), audio_packets_between(0, c.second_first_frame * 800, 10 * 48000)) << clear;
        EXPECT_TRUE(decodes_cleanly(second->path)) << clear;
        std::filesystem::remove(first->path);
        std::filesystem::remove(second->path);
    }
}

TEST(LastSeconds, RunFromOneToTheBacklogLength)
{
    EXPECT_TRUE(check_last_seconds(1, 120));
    EXPECT_TRUE(check_last_seconds(120, 120));
    for (const uint32_t outside : {0u, 121u}) {
        const auto checked = check_last_seconds(outside, 120);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().to_string(),
                  fmt::format("the last {} seconds cannot be saved: the length must be 1 to 120 seconds, the "
                              "length of the backlog",
                              outside));
    }
}

TEST_F(SaveClip, LastFrameWithoutADurationCountsAsOneFrame)
{
    const EncodedStream raw = test::encode_video(150, {.frame_durations = false});
    // Guards the setup: if the encoder did set a duration, the test would pass without covering
    // the case.
    ASSERT_EQ(raw.packets.back()->duration, 0);
    PacketBacklog backlog(raw.description, {}, 120);
    for (const AvPacketPtr& packet : raw.packets) {
        backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
    }
    const auto saved = save_clip(backlog, folder_.path() / "clip.mp4");
    ASSERT_TRUE(saved) << saved.error().to_string();
    // 150 frames / 60. Counting the last frame as zero would give 149/60, about 2.483.
    EXPECT_DOUBLE_EQ(saved->seconds, 2.5);
}

TEST_F(SaveClip, VideoOnly)
{
    const auto backlog = filled_backlog(3, 0);
    const std::filesystem::path clip = folder_.path() / "clip.mp4";
    const auto saved = save_clip(*backlog, clip);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_DOUBLE_EQ(saved->seconds, 4.0);  // keyframe at 6 s to the end at 10 s
    EXPECT_EQ(test::probe_lines(clip, {"-show_entries", "stream=codec_name"}), std::vector<std::string>{"h264"});
    EXPECT_TRUE(decodes_cleanly(clip));
}

// The writer declares the audio stream, but libavformat's MP4 muxer leaves a track
// without samples out of the index: the clip then holds the video alone.
TEST_F(SaveClip, AnAudioStreamWithoutPacketsInTheRangeStillSaves)
{
    auto backlog = std::make_shared<PacketBacklog>(video_->description, std::vector{(*audio_)[0].description}, 120);
    for (const AvPacketPtr& packet : video_->packets) {
        // The video begins at 240/60 = 4 s and the audio below stops before 3 s, so no audio
        // packet falls in the clip's range.
        if (packet->pts >= 240) {
            backlog->video().push(AvPacketPtr(av_packet_clone(packet.get())));
        }
    }
    for (const AvPacketPtr& packet : (*audio_)[0].packets) {
        if (packet->pts < 3 * 48000) {
            backlog->audio(0).push(AvPacketPtr(av_packet_clone(packet.get())));
        }
    }
    const std::filesystem::path clip = folder_.path() / "clip.mp4";
    ASSERT_TRUE(save_clip(*backlog, clip));
    EXPECT_EQ(test::probe_lines(clip, {"-show_entries", "stream=codec_name"}), std::vector<std::string>{"h264"});
    EXPECT_TRUE(decodes_cleanly(clip));
}

TEST_F(SaveClip, TagsHevcAsHvc1)
{
    const EncodedStream hevc = test::encode_video(130, {.encoder = "libx265"});
    PacketBacklog backlog(hevc.description, {}, 120);
    for (const AvPacketPtr& packet : hevc.packets) {
        backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
    }
    const std::filesystem::path clip = folder_.path() / "clip.mp4";
    ASSERT_TRUE(save_clip(backlog, clip));
    // MP4 names HEVC either hev1 or hvc1; libavformat picks hev1 by default, and some players
    // accept hvc1 only.
    EXPECT_EQ(test::probe_lines(clip, {"-show_entries", "stream=codec_name,codec_tag_string"}),
              std::vector<std::string>{"hevc,hvc1"});
    EXPECT_TRUE(decodes_cleanly(clip));
}

struct FailureCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare;  // gives the clip path
    std::string error;
    std::vector<std::string> left_in_folder;  // what the folder holds afterwards
};

TEST_F(SaveClip, FailsWithoutLeavingAFile)
{
    using std::filesystem::path;
    const FailureCase cases[] = {
        {"NUL in the name",
         [](const path& folder) {
             // A path cut at the NUL would name this file, so the path must be refused whole and
             // the file must still be there afterwards.
             std::ofstream(folder / "a") << "someone else's file";
             // The explicit length of 8 keeps the NUL and what follows it; without it the string
             // would end after /a.
             return path(folder.string() + std::string("/a\0b.mp4", 8));
         },
         "nul byte found in provided data at position: " , {"a"}},
        {"name not valid UTF-8", [](const path& folder) { return folder / "bad\xFF.mp4"; }, "path is not valid Unicode", {}},
        {"parent is a file",
         [](const path& folder) {
             std::ofstream(folder / "file") << "x";
             return folder / "file" / "clip.mp4";
         },
         "Not a directory", {"file"}},
        {"folder in a pseudo file system", [](const path&) { return path("/proc/vastrel-clips/clip.mp4"); },
         "No such file or directory", {}},
    };
    const auto backlog = filled_backlog(5, 1);
    const PacketSnapshot before = backlog->video().snapshot();
    for (const FailureCase& c : cases) {
        const test::TempDir folder;
        const path clip = c.prepare(folder.path());
        const auto saved = save_clip(*backlog, clip);
        ASSERT_FALSE(saved) << c.name;
        // Compared by its beginning, because the rest of a message may vary, such as the position
        // of the NUL in a temporary path.
        EXPECT_TRUE(saved.error().to_string().starts_with(c.error)) << c.name << ": " << saved.error().to_string();
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.left_in_folder) << c.name;
        EXPECT_EQ(backlog->video().snapshot(), before) << c.name;
    }
}

// The muxer refuses a codec that MP4 cannot carry only after the file was created.
TEST_F(SaveClip, ACodecTheContainerRefusesLeavesNoFile)
{
    // A private copy, because the description's parameters are shared by the whole suite and must
    // keep their codec.
    AvCodecParametersPtr parameters(avcodec_parameters_alloc());
    avcodec_parameters_copy(parameters.get(), video_->description.parameters.get());
    parameters->codec_id = AV_CODEC_ID_FLV1;
    PacketBacklog backlog(StreamDescription{std::move(parameters), video_->description.time_base}, {}, 120);
    for (const AvPacketPtr& packet : video_->packets) {
        backlog.video().push(AvPacketPtr(av_packet_clone(packet.get())));
    }
    const std::filesystem::path clip = folder_.path() / "clip.mp4";
    const auto saved = save_clip(backlog, clip);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "avformat_write_header: Invalid argument (-22)");
    EXPECT_FALSE(std::filesystem::exists(clip));
}

TEST_F(SaveClip, WithoutAKeyframeTouchesNoFile)
{
    for (const bool with_packets : {false, true}) {
        PacketBacklog backlog(video_->description, {(*audio_)[0].description}, 120);
        if (with_packets) {
            // Frames 0 and 120 are keyframes, so 1 to 119 are the non-keyframes between them.
            for (std::size_t i = 1; i < 120; ++i) {
                backlog.video().push(AvPacketPtr(av_packet_clone(video_->packets[i].get())));
            }
        }
        const auto saved = save_clip(backlog, folder_.path() / "sub" / "clip.mp4");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().to_string(), "the backlog holds no keyframe yet");
        // The missing folder shows that the keyframe check comes before anything is created on
        // disk.
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "sub"));
    }
}

// Runs in a child: a save that the operating system refuses part of the way.
std::string save_in_child(const PacketBacklog& backlog, const std::filesystem::path& clip,
                          const std::function<void()>& restrict_child)
{
    // Limits and user changes apply to the whole process and may be impossible to undo, so they
    // are set in the child just before the save. The result comes back as text: "saved", or the
    // error message.
    return test::in_child_process([&] {
        restrict_child();
        const auto saved = save_clip(backlog, clip);
        return saved ? std::string("saved") : saved.error().to_string();
    });
}

TEST_F(SaveClip, ADiskThatFillsUpLeavesNoPartialClip)
{
    const auto backlog = filled_backlog(5, 2);
    const std::filesystem::path reference = folder_.path() / "reference.mp4";
    ASSERT_TRUE(save_clip(*backlog, reference));
    const auto full_size = static_cast<rlim_t>(std::filesystem::file_size(reference));

    // 20,000 bytes run out while packets are still being written. One byte less than the full size
    // lets them all through and fails only when the file grows to its final length as the index
    // moves to the front.
    const struct {
        const char* name;
        rlim_t limit_bytes;
    } cases[] = {
        {"full while writing packets", 20'000},
        {"full while moving the index to the front", full_size - 1},
    };
    for (const auto& c : cases) {
        const std::filesystem::path clip = folder_.path() / "clip.mp4";
        const std::string result = save_in_child(*backlog, clip, [&] {
            // By default SIGXFSZ ends the process, so save_clip would get no chance to report the
            // error or delete its file.
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const rlimit limit{c.limit_bytes, c.limit_bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_NE(result, "saved") << c.name;
        EXPECT_NE(result.find("File too large (-27)"), std::string::npos) << c.name << ": " << result;
        EXPECT_FALSE(std::filesystem::exists(clip)) << c.name;
    }
    EXPECT_EQ(backlog->video().snapshot().front()->pts, 240);
}

// Another program (or a second save in the same second) may take the clip's name between
// choosing it and writing it: the save then writes the next free name and never opens
// what is there.
TEST_F(SaveClip, ANameTakenMeanwhileMovesTheClipToTheNextFreeName)
{
    using path = std::filesystem::path;
    // take puts something at the wanted name before the save. A counter already in the name goes
    // on counting, so clip (2) becomes clip (3), not clip (2) (2).
    const struct {
        const char* name;
        const char* wanted;
        std::function<void(const path& folder, const path& elsewhere)> take;
        const char* written;
    } cases[] = {
        {"another program's file", "clip.mp4",
         [](const path& folder, const path&) { std::ofstream(folder / "clip.mp4") << "theirs"; }, "clip (2).mp4"},
        {"a folder", "clip.mp4", [](const path& folder, const path&) { std::filesystem::create_directory(folder / "clip.mp4"); },
         "clip (2).mp4"},
        {"a link to a file elsewhere", "clip.mp4",
         [](const path& folder, const path& elsewhere) { std::filesystem::create_symlink(elsewhere, folder / "clip.mp4"); },
         "clip (2).mp4"},
        {"the next name as well", "clip.mp4",
         [](const path& folder, const path&) {
             std::ofstream(folder / "clip.mp4") << "theirs";
             std::ofstream(folder / "clip (2).mp4") << "theirs";
         },
         "clip (3).mp4"},
        {"a numbered name counts on", "clip (2).mp4",
         [](const path& folder, const path&) { std::ofstream(folder / "clip (2).mp4") << "theirs"; }, "clip (3).mp4"},
    };
    const auto backlog = filled_backlog(3, 0);
    for (const auto& c : cases) {
        const test::TempDir folder;
        // Lies outside the folder that is searched below, so the link case can tell whether the
        // save wrote through the link.
        const path elsewhere = folder_.path() / "elsewhere";
        std::ofstream(elsewhere) << "theirs";
        c.take(folder.path(), elsewhere);
        const auto saved = save_clip(*backlog, folder.path() / c.wanted);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().to_string();
        EXPECT_EQ(saved->path, folder.path() / c.written) << c.name;
        EXPECT_TRUE(decodes_cleanly(saved->path)) << c.name;
        EXPECT_TRUE(test::read_file(elsewhere) == "theirs") << c.name << ": the linked file changed";
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            // is_regular_file follows links, so a link in the clip's place is read too; the case
            // with a folder there is skipped.
            if (entry.path() != saved->path && entry.is_regular_file()) {
                EXPECT_TRUE(test::read_file(entry.path()) == "theirs") << c.name << ": " << entry.path() << " changed";
            }
        }
    }
}

TEST_F(SaveClip, AFailedSaveDeletesOnlyTheFileItCreated)
{
    const auto backlog = filled_backlog(5, 2);
    const std::filesystem::path clip = folder_.path() / "clip.mp4";
    // Forces the save onto clip (2).mp4, so that the wanted path and the created file have
    // different names.
    std::ofstream(clip) << "theirs";
    const std::string result = save_in_child(*backlog, clip, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20'000, 20'000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_NE(result.find("File too large (-27)"), std::string::npos) << result;
    EXPECT_TRUE(test::read_file(clip) == "theirs") << "another program's file changed";
    // This is the file the save created before it ran out of space; the one under the wanted name
    // was not its own.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "clip (2).mp4"));
}

// What appears at the clip's path while the failing save runs, put there from the handler
// of the signal that the full disk raises in the middle of the save.
struct PathTaker {
    char clip[512];
    char elsewhere[512];
    bool as_link;
};
PathTaker path_taker;

extern "C" void take_clip_path(int)
{
    if (path_taker.as_link) {
        symlink(path_taker.elsewhere, path_taker.clip);
    } else {
        const int fd = open(path_taker.clip, O_WRONLY | O_CREAT | O_EXCL, 0666);
        (void)!write(fd, "theirs", 6);
        close(fd);
    }
    signal(SIGXFSZ, SIG_IGN);
}

// A failed save deletes nothing: what another program put at the clip's path during the
// save stays as it is, and the save leaves nothing of its own.
TEST_F(SaveClip, AFileAtTheClipsPathDuringAFailedSaveSurvives)
{
    const auto backlog = filled_backlog(5, 2);
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "a link" : "a file");
        const test::TempDir folder;
        const std::filesystem::path clip = folder.path() / "clip.mp4";
        const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
        std::ofstream(elsewhere) << "theirs";
        path_taker = PathTaker{};
        path_taker.as_link = as_link;
        std::snprintf(path_taker.clip, sizeof path_taker.clip, "%s", clip.c_str());
        std::snprintf(path_taker.elsewhere, sizeof path_taker.elsewhere, "%s", elsewhere.c_str());
        const std::string result = save_in_child(*backlog, clip, [] {
            std::signal(SIGXFSZ, take_clip_path);
            const rlimit limit{20'000, 20'000};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_NE(result.find("File too large (-27)"), std::string::npos) << result;
        EXPECT_EQ(std::filesystem::is_symlink(clip), as_link);
        EXPECT_TRUE(test::read_file(clip) == "theirs") << "what is at the clip's path changed";
        EXPECT_TRUE(test::read_file(elsewhere) == "theirs") << "the linked file changed";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

TEST_F(SaveClip, AnUnwritableFolderIsReported)
{
    const auto backlog = filled_backlog(5, 0);
    const std::filesystem::path locked = folder_.path() / "locked";
    std::filesystem::create_directory(locked);
    // Readable and searchable, but no one without special rights can create an entry in it.
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    // Another user has to pass through the parent, or the error would come from there and not from
    // the locked folder.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
    // The group is changed first, because a process that has given up root may no longer change
    // it.
    const auto as_unprivileged_user = [] {
        if (geteuid() == 0) {  // root ignores permission bits: become nobody
            (void)setgid(65534);
            (void)setuid(65534);
        }
    };
    // In the first case the folder exists and creating the file fails in avio_open; in the second
    // the missing subfolder cannot be created, so the error has no such prefix.
    const struct {
        std::filesystem::path clip;
        std::string error;
    } cases[] = {
        {locked / "clip.mp4", "avio_open: Permission denied (-13)"},
        {locked / "missing" / "clip.mp4", "Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save_in_child(*backlog, c.clip, as_unprivileged_user), c.error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    std::filesystem::permissions(locked, std::filesystem::perms(0755));
}

TEST_F(SaveClip, SaveThreadSendsTheOutcomeThenReleasesTheBacklog)
{
    for (const bool succeeds : {true, false}) {
        // Made anew in each pass, since the thread takes it over and this test keeps no reference
        // but the weak one.
        auto backlog = filled_backlog(5, 1);
        const std::weak_ptr<const PacketBacklog> watch = backlog;
        const std::filesystem::path clip = succeeds ? folder_.path() / "clip.mp4" : folder_.path() / "a\xFF.mp4";

        std::promise<std::pair<SaveOutcome, bool>> delivered;
        std::jthread thread = start_save_thread(clip, std::move(backlog), [&](SaveOutcome outcome) {
            // Records, at the moment the outcome is sent, whether the backlog is still alive.
            delivered.set_value({std::move(outcome), !watch.expired()});
        });
        auto [outcome, backlog_alive_at_send] = delivered.get_future().get();
        // The backlog is released after the callback returns, so expiry can be checked only once
        // the thread has ended.
        thread.join();

        EXPECT_TRUE(backlog_alive_at_send);
        EXPECT_TRUE(watch.expired());
        if (succeeds) {
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            EXPECT_EQ(outcome->path, clip);
            EXPECT_DOUBLE_EQ(outcome->seconds, 6.0);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().to_string(), "path is not valid Unicode");
        }
    }
}

// Writers keep pushing (real packets, replayed with later timestamps) while the save
// runs, and then the recording lets go of the backlog; the save's own reference keeps
// it alive. Run under ThreadSanitizer this also checks for data races, also of clearing
// the backlog after the save while the writers push.
TEST_F(SaveClip, SavesWhileRecordingGoesOnAndAfterTheRecordingDropsTheBacklog)
{
    for (const auto& [after, on_disk] : {std::pair{AfterSave::keep, false}, std::pair{AfterSave::clear, false},
                                         std::pair{AfterSave::keep, true}, std::pair{AfterSave::clear, true}}) {
        SCOPED_TRACE(after == AfterSave::clear ? "cleared after the save" : "kept");
        SCOPED_TRACE(on_disk ? "on disk" : "in memory");
        auto folder = on_disk ? BacklogFolder::create(folder_.path() / "cache")
                              : Result<std::shared_ptr<BacklogFolder>>(nullptr);
        ASSERT_TRUE(folder);
        // The blocks a running save reads stay, also once the backlog has gone.
        const std::filesystem::path backlog_folder = on_disk ? (*folder)->path() : std::filesystem::path();
        auto backlog = filled_backlog(3, 1, std::move(*folder));
        ASSERT_LT((*audio_)[0].packets.back()->pts, 469 * 1024);
        ASSERT_LT(video_->packets.back()->pts, 600);
        std::atomic<bool> stop = false;
        std::latch pushed_a_round(2);
        // Each round replays the packets starting in [0, period) moved on by one period, so
        // timestamps keep ascending across rounds (the encoder's priming and flush packets
        // would otherwise overlap the next round).
        const auto replay = [&](const EncodedStream& stream, PacketSink sink, int64_t period) {
            for (int64_t round = 1; !stop; ++round) {
                for (const AvPacketPtr& packet : stream.packets) {
                    if (packet->pts >= 0 && packet->pts < period) {
                        sink(test::shifted_clone(*packet, round * period));
                    }
                }
                if (round == 1) {
                    pushed_a_round.count_down();
                }
            }
        };
        std::jthread video_writer(replay, std::cref(*video_), video_sink(backlog), 600);
        std::jthread audio_writer(replay, std::cref((*audio_)[0]), audio_sink(backlog, 0), 469 * 1024);
        pushed_a_round.wait();

        std::promise<SaveOutcome> delivered;
        const std::filesystem::path clip = folder_.path() / "clip.mp4";
        std::jthread save = start_save_thread(
            clip, backlog, [&](SaveOutcome outcome) { delivered.set_value(std::move(outcome)); }, std::nullopt, after);
        auto outcome_future = delivered.get_future();
        if (after == AfterSave::clear) {
            // The clearing at the save's end runs while the writers push.
            outcome_future.wait();
        }
        // The recording stops and drops everything it held, most likely during the save.
        stop = true;
        video_writer.join();
        audio_writer.join();
        backlog.reset();

        const SaveOutcome outcome = outcome_future.get();
        save.join();
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        const std::filesystem::path& saved = outcome->path;

        // The clip is one unbroken run of frames from a keyframe: a keyframe every 120
        // frames exactly, as many frames as the reported length.
        const auto video_packets =
            test::probe_lines(saved, {"-select_streams", "v:0", "-show_entries", "packet=flags"});
        EXPECT_DOUBLE_EQ(static_cast<double>(video_packets.size()), outcome->seconds * 60);
        for (std::size_t i = 0; i < video_packets.size(); ++i) {
            ASSERT_EQ(test::with_set_flags(video_packets[i]) == "K", i % 120 == 0) << "frame " << i;
        }
        EXPECT_TRUE(decodes_cleanly(saved));
        if (on_disk) {
            EXPECT_FALSE(std::filesystem::exists(backlog_folder)) << "gone with the save's snapshot";
        }
    }
}

}  // namespace
}  // namespace vastrel
