// The clip mode end to end in the test desktop: a real recording of the display and
// the sound server, saved and then read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "support/desktop_scene.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

class ClipModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_desktop()) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        }
    }
};

// The part of a decoded track between two instants of the clip.
std::span<const float> stretch(const DecodedAudio& audio, double from_seconds, double to_seconds)
{
    const auto index = [&](double seconds) {
        const auto i = static_cast<std::ptrdiff_t>((seconds - audio.start_seconds) * 48000);
        return std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(audio.samples.size()));
    };
    const auto begin = index(from_seconds);
    const auto end = std::max(begin, index(to_seconds));
    return std::span<const float>(audio.samples).subspan(begin, end - begin);
}

TEST_F(ClipModeTest, SavesTheMonitorThenTheSoundStartingAtAKeyframe)
{
    MovingPicture picture;
    Tone tone(440);
    ClipSetup setup;
    const auto finished = setup.run_clip(10, true);
    ASSERT_EQ(finished.status, 0) << finished.err;

    const std::string saved = saved_line(finished.err);
    ASSERT_FALSE(saved.empty()) << finished.err;
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(saved, parts, std::regex(R"(saved (\d+\.\d\d) s, backlog (\d+) bytes, (.+\.mp4)$)")))
        << saved;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(parts[3].str(), files.front().string());
    EXPECT_GT(std::stoull(parts[2].str()), 0u);

    const ClipInfo clip = probe_clip(files.front());
    ASSERT_EQ(clip.streams.size(), 2u);
    EXPECT_EQ(clip.streams[0].type, "video");
    EXPECT_EQ(clip.streams[0].codec, "h264");
    EXPECT_EQ(clip.streams[0].width, 1920);
    EXPECT_EQ(clip.streams[0].height, 1080);
    EXPECT_EQ(clip.streams[1].type, "audio");
    EXPECT_EQ(clip.streams[1].codec, "aac");
    EXPECT_EQ(clip.streams[1].sample_rate, 48000);
    EXPECT_EQ(clip.streams[1].channels, 2);
    // The recording ran 11 s (1 s before the sound, then the 10 s); the clip holds what
    // was encoded from the first frame on, and audio up to the save's short wait.
    EXPECT_GT(clip.duration_seconds, 9.0);
    EXPECT_LT(clip.duration_seconds, 11.5);
    EXPECT_NEAR(std::stod(parts[1].str()), clip.streams[0].duration_seconds, 0.1);

    const auto frames = video_frames(files.front());
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().key);
    // Encoded and repeated pictures alike decode without a complaint.
    EXPECT_EQ(video_decode_warnings(files.front()), "");

    // The tone runs through the clip once the capture is up (it starts with the
    // recording's threads, so the first moments may be silent).
    const DecodedAudio audio = decode_audio(files.front(), 0);
    const double end = std::min(clip.duration_seconds, audio.start_seconds + audio.samples.size() / 48000.0);
    int windows = 0;
    int with_tone = 0;
    for (double at = 2; at + 0.5 <= end; at += 0.5) {
        ++windows;
        const double amplitude = tone_amplitude(stretch(audio, at, at + 0.5), 440);
        with_tone += amplitude > 0.1 ? 1 : 0;
        if (amplitude <= 0.1) {
            std::printf("no tone at %.1f s (amplitude %.3f)\n", at, amplitude);
        }
    }
    EXPECT_GE(with_tone, windows * 8 / 10) << with_tone << " of " << windows << " windows hold the tone";

}

TEST_F(ClipModeTest, TheConfirmationSoundIsRecordedOneSecondIn)
{
    ClipSetup setup("[audio]\nmic = false\n");
    const auto finished = setup.run_clip(4, true);
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    // Nothing else plays: the loudest stretch of the track is the program's own sound,
    // heard where it was played (loopback records what the program plays itself).
    const DecodedAudio audio = decode_audio(files.front(), 0);
    double loudest = 0;
    double loudest_at = 0;
    for (double at = 0; at + 0.1 <= audio.start_seconds + audio.samples.size() / 48000.0; at += 0.05) {
        const double level = rms(stretch(audio, at, at + 0.1));
        if (level > loudest) {
            loudest = level;
            loudest_at = at;
        }
    }
    EXPECT_GT(loudest, 0.005);
    EXPECT_GT(loudest_at, 0.5);
    EXPECT_LT(loudest_at, 3.0);
    const double quiet_end = rms(stretch(audio, loudest_at + 1.5, loudest_at + 2.0));
    EXPECT_LT(quiet_end, loudest / 10);
}

TEST_F(ClipModeTest, TheSoundReachesTheEndOfThePicture)
{
    Tone tone(440);
    ClipSetup setup("[audio]\nmic = false\n");
    const auto finished = setup.run_clip(5);
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    // The audio is encoded behind the clock; a save that took its audio at once would
    // end the sound a good part of a second before the picture.
    const ClipInfo clip = probe_clip(files.front());
    ASSERT_EQ(clip.streams.size(), 2u) << finished.err;
    const double video_end = clip.streams[0].start_seconds + clip.streams[0].duration_seconds;
    const DecodedAudio audio = decode_audio(files.front(), 0);
    const double audio_end = audio.start_seconds + static_cast<double>(audio.samples.size()) / 48000;
    std::printf("video ends at %.3f s, audio at %.3f s\n", video_end, audio_end);
    EXPECT_GT(audio_end, video_end - 0.05);
    // And what is there is the recorded sound, not filler.
    EXPECT_GT(tone_amplitude(stretch(audio, video_end - 0.1, video_end - 0.02), 440), 0.1);
}

TEST_F(ClipModeTest, SeparateTracksKeepSystemAudioFirstAndTheMicrophoneSecond)
{
    Tone system_tone(440);
    Tone mic_tone(1000, "mic_feed");
    ClipSetup setup("[audio]\ntracks = \"separate\"\nmic_noise_reduction = \"off\"\n");
    const auto finished = setup.run_clip(5);
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);

    const ClipInfo clip = probe_clip(files.front());
    ASSERT_EQ(clip.streams.size(), 3u);
    EXPECT_EQ(clip.streams[0].type, "video");
    EXPECT_EQ(clip.streams[1].codec, "aac");
    EXPECT_EQ(clip.streams[2].codec, "aac");

    const auto system = decode_audio(files.front(), 0);
    const auto mic = decode_audio(files.front(), 1);
    const auto middle = [](const DecodedAudio& audio) {
        return std::span<const float>(audio.samples).subspan(audio.samples.size() / 2, 24000);
    };
    EXPECT_GT(tone_amplitude(middle(system), 440), 0.1);
    EXPECT_LT(tone_amplitude(middle(system), 1000), 0.01);
    EXPECT_GT(tone_amplitude(middle(mic), 1000), 0.1);
    EXPECT_LT(tone_amplitude(middle(mic), 440), 0.01);
}

TEST_F(ClipModeTest, WithoutAudioSourcesTheClipHoldsVideoOnly)
{
    ClipSetup setup("[audio]\nsystem = false\nmic = false\n");
    const auto finished = setup.run_clip(3);
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);
    const ClipInfo clip = probe_clip(files.front());
    ASSERT_EQ(clip.streams.size(), 1u);
    EXPECT_EQ(clip.streams[0].type, "video");
}

TEST_F(ClipModeTest, AMonitorOutOfRangeWarnsAndRecordsThePrimary)
{
    ClipSetup setup("[video]\nmonitor = 3\n[audio]\nsystem = false\nmic = false\n");
    const auto finished = setup.run_clip(2);
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("[WARN] monitor 3 does not exist, the primary monitor is used"), std::string::npos)
        << finished.err;
    EXPECT_NE(finished.err.find("[INFO] monitor 0: "), std::string::npos);
    const auto files = setup.clip_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(probe_clip(files.front()).streams.at(0).width, 1920);
}

TEST_F(ClipModeTest, WithoutADisplayTheStartFailsWithStatusOne)
{
    ClipSetup setup;
    const auto finished = setup.run_clip(1, false, {{"DISPLAY", unset_variable}});
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("Error: "), std::string::npos) << finished.err;
    EXPECT_TRUE(setup.clip_files().empty());
}

TEST_F(ClipModeTest, SavingBeforeTheFirstKeyframeFailsAndWritesNoFile)
{
    // Zero seconds: the save runs before any frame could have been encoded.
    ClipSetup setup("[audio]\nsystem = false\nmic = false\n");
    const auto finished = setup.run_clip(0);
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("the backlog holds no keyframe yet"), std::string::npos) << finished.err;
    EXPECT_TRUE(setup.clip_files().empty());
}

}  // namespace
}  // namespace vastrel::test
