#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "notify/embedded_sounds.h"
#include "notify/pulse_player.h"
#include "notify/sound.h"
#include "notify/wav.h"
#include "support/process.h"
#include "support/stopped_server.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vastrel::notify {
namespace {

using test::Child;
using test::TempDir;

constexpr int record_rate = 48000;

// What reached the default sink, as heard on its monitor (mono, 48 kHz).
// The chime and the jingle take about 1.04 s; the jingle's stream starts once the chime
// has drained, which a loaded machine can hold up for a few hundred milliseconds.
constexpr double bonus_max_seconds = 1.5;

struct Heard {
    int peak = 0;
    double seconds = 0;  // from the first to the last sample above a hundredth of the peak
};

// Records the default sink's monitor (on the recorder's standard output) from
// construction until heard().
class MonitorRecording {
public:
    MonitorRecording()
        : child_({"parec", "-d", "@DEFAULT_MONITOR@", "--format=s16le", "--rate=48000", "--channels=1",
                  "--latency-msec=20"})
    {
        // The output grows once the record stream runs, so nothing played after this is missed.
        live_ = test::wait_for([&] { return !child_.output_so_far().empty(); });
    }

    bool live() const { return live_; }

    // For sounds that have been played out already.
    Heard heard() { return heard_after(0.3); }

    // For a sound playing on another thread: waits until it arrives, then records
    // `seconds` more.
    Heard heard_once_played(double seconds)
    {
        test::wait_for([&] {
            const auto samples = samples_of(child_.output_so_far());
            return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return std::abs(int{s}) > 64; });
        });
        return heard_after(seconds);
    }

private:
    Heard heard_after(double seconds)
    {
        // Everything played so far is in the sink; more recording flushes it out.
        const auto played_until = child_.output_so_far().size() + static_cast<size_t>(record_rate * 2 * seconds);
        test::wait_for([&] { return child_.output_so_far().size() >= played_until; });
        const auto samples = samples_of(child_.terminate().out);
        Heard result;
        for (int16_t s : samples) {
            result.peak = std::max(result.peak, std::abs(int{s}));
        }
        std::optional<size_t> first;
        size_t last = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(int{samples[i]}) * 100 > result.peak) {
                first = first.value_or(i);
                last = i;
            }
        }
        result.seconds = first ? static_cast<double>(last - *first) / record_rate : 0;
        return result;
    }

    static std::vector<int16_t> samples_of(const std::string& raw)
    {
        std::vector<int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

    Child child_;
    bool live_ = false;
};

// The loudest sample of a WAV file as a mono recording hears it (channels averaged).
int mono_peak(std::span<const uint8_t> wav)
{
    const auto pcm = read_pcm(wav);
    int peak = 0;
    for (size_t i = 0; i + 2 * pcm->channels <= pcm->samples.size(); i += 2 * pcm->channels) {
        int sum = 0;
        for (size_t c = 0; c < pcm->channels; ++c) {
            sum += static_cast<int16_t>(pcm->samples[i + 2 * c] | pcm->samples[i + 2 * c + 1] << 8);
        }
        peak = std::max(peak, std::abs(sum / pcm->channels));
    }
    return peak;
}

std::vector<uint8_t> scaled(std::span<const uint8_t> wav, uint32_t volume)
{
    std::vector<uint8_t> copy(wav.begin(), wav.end());
    scale_wav_volume(copy, volume);
    return copy;
}

class PulseSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("PULSE_SERVER")) {
            GTEST_SKIP() << "needs the private sound server of scripts/test-desktop";
        }
    }
};

// Resampling to the sink's rate moves peaks a little; a wrong volume is far outside this.
void expect_level(int heard, int expected)
{
    EXPECT_NEAR(heard, expected, expected / 10 + 8) << "expected peak " << expected;
}

TEST_F(PulseSound, PlaysEachSoundWholeAtItsScaledLevel)
{
    const struct {
        std::span<const uint8_t> sound;
        uint32_t volume;
        double seconds;
    } cases[] = {
        {short_sound(), 100, 0.24},
        {short_sound(), 15, 0.24},
        {long_sound(), 40, 0.8},
    };
    for (const auto& c : cases) {
        MonitorRecording recording;
        ASSERT_TRUE(recording.live());
        const auto wav = scaled(c.sound, c.volume);
        const auto played = play_wav(wav);
        ASSERT_TRUE(played) << played.error().to_string();
        const Heard heard = recording.heard();
        expect_level(heard.peak, mono_peak(wav));
        // The decaying tail drops below the threshold a little before the end.
        EXPECT_GT(heard.seconds, c.seconds * 0.7) << heard.seconds;
        EXPECT_LT(heard.seconds, c.seconds + 0.05) << heard.seconds;
    }
}

TEST_F(PulseSound, PlaySoundPlaysTheChimeAndJingleOnItsOwnThread)
{
    MonitorRecording recording;
    ASSERT_TRUE(recording.live());
    play_sound(100, true);
    const Heard heard = recording.heard_once_played(1.5);
    expect_level(heard.peak, std::max(mono_peak(short_sound()), mono_peak(long_sound())));
    EXPECT_GT(heard.seconds, 0.8);
    EXPECT_LT(heard.seconds, bonus_max_seconds);
}

TEST_F(PulseSound, SoundModePlaysTheChimeOrTheBonusAtVolume15)
{
    const struct {
        std::vector<std::string> arguments;
        double min_seconds;
        double max_seconds;
    } cases[] = {
        {{VASTREL_BINARY, "--sound"}, 0.15, 0.3},
        {{VASTREL_BINARY, "--sound", "bonus"}, 0.8, bonus_max_seconds},
        {{VASTREL_BINARY, "--sound", "Bonus"}, 0.15, 0.3},
    };
    for (const auto& c : cases) {
        MonitorRecording recording;
        ASSERT_TRUE(recording.live());
        EXPECT_EQ(test::run(c.arguments).status, 0);
        const Heard heard = recording.heard();
        expect_level(heard.peak, std::max(mono_peak(scaled(short_sound(), 15)),
                                          c.max_seconds > 1 ? mono_peak(scaled(long_sound(), 15)) : 0));
        EXPECT_GT(heard.seconds, c.min_seconds) << c.arguments.back();
        EXPECT_LT(heard.seconds, c.max_seconds) << c.arguments.back();
    }
}

// A stopped server would otherwise keep the sound's thread, one more with every save.
TEST_F(PulseSound, AStoppedServerEndsThePlayingWithinTheSoundAndThreeSeconds)
{
    const pid_t server = test::sound_server_pid();
    if (server == 0) {
        GTEST_SKIP() << "needs the test desktop's PulseAudio server";
    }
    test::StoppedServer stopped(server);
    const auto began = std::chrono::steady_clock::now();
    const auto played = play_wav(short_sound());
    const auto took = std::chrono::steady_clock::now() - began;
    stopped.resume();
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().to_string(), "the sound server did not play the sound in time");
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(PulseSound, WithoutASoundServerNothingFails)
{
    TempDir dir;
    EXPECT_EQ(test::run({VASTREL_BINARY, "--sound", "bonus"},
                        {{"PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string()}})
                  .status,
              0);

    const std::string server = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + (dir.path() / "no-such-socket").string()).c_str(), 1);
    const auto played = play_wav(short_sound());
    setenv("PULSE_SERVER", server.c_str(), 1);
    ASSERT_FALSE(played);
    EXPECT_TRUE(played.error().to_string().starts_with("connect to the sound server: ")) << played.error().to_string();
}

}  // namespace
}  // namespace vastrel::notify
