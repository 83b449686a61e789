// Choosing programs for system audio, against real programs on the test desktop: two
// players with their own names play different tones (440 Hz and 1 kHz), and the clip's
// tracks are decoded and measured per frequency. The PipeWire cases run in the PipeWire
// flavour (VASTREL_SOUND_SERVER=pipewire); on plain PulseAudio the lists are not followed
// and the log says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "clip/save.h"
#include "pipeline/pipeline.h"
#include "support/desktop_scene.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/process.h"

namespace vastrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double voice_hz = 440;
constexpr double music_hz = 1000;
// Both tones play at 0.3; a left-out one stays at the floor that the other tone's AAC
// coding leaves in its band.
constexpr double heard = 0.1;
constexpr double floor_level = 0.01;

bool on_pipewire()
{
    const char* server = std::getenv("VASTREL_SOUND_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire";
}

// A small picture at a low rate: the sound is what these tests look at.
Config recording_config()
{
    Config config;
    config.video.width = 320;
    config.video.height = 180;
    config.video.fps = 10;
    config.video.bitrate_mbit = 1;
    config.audio.mic = false;
    return config;
}

// The amplitude of a frequency in each 0.1 s window of a decoded track between `from`
// and `to` seconds before its end.
std::vector<double> window_levels(const DecodedAudio& audio, double frequency, double from, double to)
{
    std::vector<double> levels;
    const auto total = static_cast<double>(audio.samples.size()) / 48000;
    for (double at = std::max(0.0, total - from); at + 0.1 <= total - to; at += 0.1) {
        const auto begin = static_cast<std::size_t>(at * 48000);
        levels.push_back(tone_amplitude(std::span<const float>(audio.samples).subspan(begin, 4800), frequency));
    }
    return levels;
}

// A steady tone's typical level: a cycle dropped on a loaded machine breaks a window or
// two, not the median.
double median_level(const DecodedAudio& audio, double frequency, double from, double to)
{
    auto levels = window_levels(audio, frequency, from, to);
    if (levels.empty()) {
        return 0;
    }
    std::ranges::nth_element(levels, levels.begin() + levels.size() / 2);
    return levels[levels.size() / 2];
}

double loudest_level(const DecodedAudio& audio, double frequency, double from, double to)
{
    const auto levels = window_levels(audio, frequency, from, to);
    return levels.empty() ? 0 : std::ranges::max(levels);
}

class PipeWirePrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_pipewire()) {
            GTEST_SKIP() << "needs the PipeWire flavour of the test desktop";
        }
        dir_ = make_temp_dir("vastrel-programs");
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static RecordingPipeline start(const Config& config)
    {
        auto pipeline = RecordingPipeline::start(config);
        if (!pipeline) {
            throw std::runtime_error(pipeline.error().to_string());
        }
        return std::move(*pipeline);
    }

    std::filesystem::path save(const RecordingPipeline& pipeline)
    {
        const auto clip = dir_ / ("clip" + std::to_string(++saves_) + ".mp4");
        auto saved = save_clip(*pipeline.backlog(), clip);
        EXPECT_TRUE(saved) << saved.error().to_string();
        return clip;
    }

    std::filesystem::path dir_;
    int saves_ = 0;
};

TEST_F(PipeWirePrograms, SystemAudioLeavesOutOrKeepsOnlyTheNamedPrograms)
{
    const struct {
        const char* name;
        std::vector<std::string> leave_out;
        std::vector<std::string> only;
        bool voice;
        bool music;
    } cases[] = {
        {"everyone", {}, {}, true, true},
        {"music left out", {"music"}, {}, true, false},
        {"only the voice, in another case", {}, {"VOICE"}, true, false},
        {"only the music", {}, {"Music Box"}, false, true},
    };
    Tone voice(voice_hz, "", 60, "Voice Chat");
    Tone music(music_hz, "", 60, "Music Box");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = recording_config();
        config.audio.system_leave_out = c.leave_out;
        config.audio.system_only = c.only;
        auto pipeline = start(config);
        std::this_thread::sleep_for(3500ms);
        const auto clip = save(pipeline);
        const DecodedAudio audio = decode_audio(clip, 0);
        const double voice_level = median_level(audio, voice_hz, 2.5, 0.2);
        const double music_level = median_level(audio, music_hz, 2.5, 0.2);
        std::printf("%s: 440 Hz %.4f, 1 kHz %.4f\n", c.name, voice_level, music_level);
        if (c.voice) {
            EXPECT_GT(voice_level, heard);
        } else {
            EXPECT_LT(loudest_level(audio, voice_hz, 2.5, 0.2), floor_level);
        }
        if (c.music) {
            EXPECT_GT(music_level, heard);
        } else {
            EXPECT_LT(loudest_level(audio, music_hz, 2.5, 0.2), floor_level);
        }
    }
}

TEST_F(PipeWirePrograms, AProgramThatStartsLaterIsLeftOutFromItsFirstSound)
{
    Tone voice(voice_hz, "", 60, "Voice Chat");
    Config config = recording_config();
    config.audio.system_leave_out = {"music"};
    auto pipeline = start(config);
    std::this_thread::sleep_for(1500ms);
    {
        // Started, ended and started again while recording.
        Tone music(music_hz, "", 60, "Music Box");
        std::this_thread::sleep_for(1000ms);
    }
    Tone music_again(music_hz, "", 60, "Music Box");
    std::this_thread::sleep_for(1500ms);
    const DecodedAudio audio = decode_audio(save(pipeline), 0);
    const double seconds = static_cast<double>(audio.samples.size()) / 48000;
    std::printf("440 Hz %.4f, loudest 1 kHz %.4f in %.1f s\n", median_level(audio, voice_hz, seconds, 0.2),
                loudest_level(audio, music_hz, seconds, 0), seconds);
    EXPECT_GT(median_level(audio, voice_hz, seconds, 0.2), heard);
    EXPECT_LT(loudest_level(audio, music_hz, seconds, 0), floor_level);
}

TEST_F(PipeWirePrograms, AChangedListAppliesWithinTwoSecondsAndTheBacklogStays)
{
    Tone voice(voice_hz, "", 60, "Voice Chat");
    Tone music(music_hz, "", 60, "Music Box");
    LogCapture log(log::audio_capture);
    Config config = recording_config();
    auto pipeline = start(config);
    std::this_thread::sleep_for(3000ms);

    config.audio.system_leave_out = {"music"};
    pipeline.follow_program_lists(config.audio);
    const auto changed_at = Clock::now();
    std::this_thread::sleep_for(4000ms);
    const double since_change = std::chrono::duration<double>(Clock::now() - changed_at).count();
    const DecodedAudio audio = decode_audio(save(pipeline), 0);

    // The clip's audio ends about 0.2 to 0.5 s before the save; windows are taken with
    // that much to spare on either side of the change.
    const double music_before = median_level(audio, music_hz, since_change + 2.5, since_change + 0.6);
    const double music_after = loudest_level(audio, music_hz, since_change - 2.0, 0);
    std::printf("1 kHz before the change %.4f, loudest from 2 s after it %.4f\n", music_before, music_after);
    EXPECT_GT(music_before, heard);
    EXPECT_LT(music_after, floor_level);
    EXPECT_GT(median_level(audio, voice_hz, since_change + 2.5, 0.2), heard);
    EXPECT_EQ(log.count(R"([info] system audio: now recording all programs except vastrel, leaving out "music")"), 1u);
}

TEST_F(PipeWirePrograms, TheOwnTrackHoldsItsProgramAloneAfterTheMicrophone)
{
    Tone voice(voice_hz, "", 60, "Voice Chat");
    Tone music(music_hz, "", 60, "Music Box");
    Config config = recording_config();
    config.audio.mic = true;
    config.audio.tracks = Tracks::separate;
    config.audio.own_track = {"voice"};
    auto pipeline = start(config);
    std::this_thread::sleep_for(3500ms);
    const auto clip = save(pipeline);

    const ClipInfo info = probe_clip(clip);
    ASSERT_EQ(info.streams.size(), 4u);
    const DecodedAudio system = decode_audio(clip, 0);
    const DecodedAudio microphone = decode_audio(clip, 1);
    const DecodedAudio own = decode_audio(clip, 2);
    std::printf("system: 440 Hz %.4f, 1 kHz %.4f; own track: 440 Hz %.4f, 1 kHz %.4f\n",
                median_level(system, voice_hz, 2.5, 0.2), median_level(system, music_hz, 2.5, 0.2),
                median_level(own, voice_hz, 2.5, 0.2), median_level(own, music_hz, 2.5, 0.2));
    EXPECT_GT(median_level(system, music_hz, 2.5, 0.2), heard);
    EXPECT_LT(loudest_level(system, voice_hz, 2.5, 0.2), floor_level);
    EXPECT_GT(median_level(own, voice_hz, 2.5, 0.2), heard);
    EXPECT_LT(loudest_level(own, music_hz, 2.5, 0.2), floor_level);
    // Neither program reaches the microphone's track.
    EXPECT_LT(loudest_level(microphone, voice_hz, 2.5, 0.2), floor_level);
    EXPECT_LT(loudest_level(microphone, music_hz, 2.5, 0.2), floor_level);
}

// Without PipeWire the lists cannot be followed: every program is recorded, and the log
// says why, once.
TEST(ProgramListsOnPulseAudio, EveryProgramIsRecordedAndTheLogSaysSoOnce)
{
    if (!have_desktop() || on_pipewire()) {
        GTEST_SKIP() << "needs the PulseAudio flavour of the test desktop";
    }
    Tone music(music_hz, "", 60, "Music Box");
    LogCapture log(log::audio_capture);
    Config config = recording_config();
    config.audio.system_leave_out = {"music"};
    config.audio.tracks = Tracks::separate;
    config.audio.own_track = {"voice"};
    auto pipeline = RecordingPipeline::start(config);
    ASSERT_TRUE(pipeline) << pipeline.error().to_string();
    std::this_thread::sleep_for(3500ms);
    const auto dir = make_temp_dir("vastrel-programs");
    const auto clip = dir / "clip.mp4";
    ASSERT_TRUE(save_clip(*pipeline->backlog(), clip));
    const DecodedAudio system = decode_audio(clip, 0);
    EXPECT_GT(median_level(system, music_hz, 2.5, 0.2), heard);
    EXPECT_EQ(log.count_starting_with("[info] system audio: leaving out or choosing programs needs a PipeWire"), 1u);
    EXPECT_EQ(log.count_starting_with("[warning] own track: recording single programs needs a PipeWire"), 1u);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vastrel::test
