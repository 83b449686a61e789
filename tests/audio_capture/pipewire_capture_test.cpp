// System audio on a PipeWire desktop: every other program is recorded, this process's
// own sounds are not. Runs in the PipeWire flavour of the test desktop
// (VASTREL_SOUND_SERVER=pipewire scripts/test-desktop ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio_capture/audio_test_support.h"
#include "notify/log.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {
namespace {

using audio::SourceKind;
using namespace std::chrono_literals;

const std::string all_but_us = "system audio: recording all programs except vastrel";

bool on_pipewire()
{
    const char* server = std::getenv("VASTREL_SOUND_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire";
}

std::string script(const std::string& name) { return std::string(VASTREL_SOURCE_DIR) + "/scripts/" + name; }

// Amplitude of one frequency in the left channel of interleaved stereo (Goertzel).
double band_amplitude(std::span<const float> stereo, double frequency)
{
    const std::size_t frames = stereo.size() / 2;
    if (frames == 0) {
        return 0;
    }
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
    double previous = 0;
    double before = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double current = stereo[2 * i] + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

// The amplitude of one frequency in each 0.1 s window of interleaved stereo.
std::vector<double> window_amplitudes(std::span<const float> stereo, double frequency)
{
    std::vector<double> amplitudes;
    for (std::size_t at = 0; at + 9600 <= stereo.size(); at += 9600) {
        amplitudes.push_back(band_amplitude(stereo.subspan(at, 9600), frequency));
    }
    return amplitudes;
}

// A steady tone's typical amplitude: a cycle dropped on a loaded machine breaks the
// phase of a window or two, not the median.
double median_band_amplitude(std::span<const float> stereo, double frequency)
{
    auto amplitudes = window_amplitudes(stereo, frequency);
    if (amplitudes.empty()) {
        return 0;
    }
    std::ranges::nth_element(amplitudes, amplitudes.begin() + amplitudes.size() / 2);
    return amplitudes[amplitudes.size() / 2];
}

// The loudest window of a tone that comes in bursts.
double loudest_band_amplitude(std::span<const float> stereo, double frequency)
{
    const auto amplitudes = window_amplitudes(stereo, frequency);
    return amplitudes.empty() ? 0 : std::ranges::max(amplitudes);
}

// The last `seconds` of interleaved stereo.
std::span<const float> last_seconds(const std::vector<float>& samples, double seconds)
{
    const auto floats = std::min(samples.size(), static_cast<std::size_t>(seconds * 48000) * 2);
    return std::span<const float>(samples).last(floats);
}

// A sine tone played by another program (paplay) into the default output while it lives.
class OtherProgramTone {
public:
    explicit OtherProgramTone(double frequency)
    {
        const auto wav = dir_.path() / "tone.wav";
        const auto made = run({"sox", "-q", "-n", "-r", "48000", "-c", "2", wav.string(), "synth", "60", "sine",
                               std::to_string(frequency), "vol", "0.3"});
        if (made.status != 0) {
            throw std::runtime_error("sox failed: " + made.err);
        }
        player_ = std::make_unique<Child>(std::vector<std::string>{"paplay", "--latency-msec=20", wav.string()});
    }

private:
    TempDir dir_{"vastrel-tone"};
    std::unique_ptr<Child> player_;
};

// What the default output's monitor heard while it lives: everything played,
// this process's sounds included.
class MonitorRecording {
public:
    MonitorRecording()
        : recorder_({"parec", "--device=desktop.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                     "--latency-msec=20"})
    {
    }
    std::vector<float> samples()
    {
        recorder_.terminate();
        const std::string bytes = recorder_.output_so_far();
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }

private:
    Child recorder_;
};

class PipeWireCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!on_pipewire()) {
            GTEST_SKIP() << "needs the PipeWire flavour of the test desktop";
        }
    }

    // Puts the server back if a fault test left it down.
    void TearDown() override
    {
        if (on_pipewire() && run({"pactl", "info"}).status != 0) {
            run({script("start-pipewire")});
        }
    }

    // Lets another program play `frequency` until the capture's buffer shows it; false after 10 s.
    static bool other_program_reaches(RunningCapture& capture, double frequency)
    {
        OtherProgramTone tone(frequency);
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::this_thread::sleep_for(500ms);
            int64_t front = 0;
            if (median_band_amplitude(last_seconds(capture.take_samples(front), 0.4), frequency) > 0.1) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PipeWireCaptureTest, RecordsOtherProgramsButNotOurOwnSounds)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for(all_but_us));
    EXPECT_EQ(log.count_containing(spdlog::level::info, "recorded as well"), 0);

    // Both start after the recording: the other program is followed as it appears.
    MonitorRecording monitor;
    OtherProgramTone other(440);
    TonePlayer own("desktop");  // 1 kHz from this very process, as the confirmation sound is
    for (int i = 0; i < 4; ++i) {
        own.play_tone(0.5f, 400ms);
        own.play_silence(600ms);
    }
    const auto heard = monitor.samples();
    capture.stop();
    int64_t front = 0;
    const auto recorded = capture.take_samples(front);

    // The output played both; the recording holds only the other program's tone.
    const auto heard_end = last_seconds(heard, 2);
    const auto recorded_end = last_seconds(recorded, 2);
    const double heard_other = median_band_amplitude(heard_end, 440);
    const double heard_own = loudest_band_amplitude(heard_end, 1000);
    const double recorded_other = median_band_amplitude(recorded_end, 440);
    const double recorded_own = loudest_band_amplitude(recorded_end, 1000);
    std::printf("output: 440 Hz %.3f, 1 kHz %.3f; recorded: 440 Hz %.3f, 1 kHz %.4f\n", heard_other, heard_own,
                recorded_other, recorded_own);
    // The other program still plays to the output while we listen to it.
    EXPECT_GT(heard_other, 0.2);
    EXPECT_GT(heard_own, 0.2);
    EXPECT_GT(recorded_other, 0.2);
    EXPECT_LT(recorded_own, 0.02);
    EXPECT_EQ(log.count_containing(spdlog::level::warn, ""), 0);
}

TEST_F(PipeWireCaptureTest, ProgramsAreFollowedAsTheyComeAndGo)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for(all_but_us));
    EXPECT_TRUE(other_program_reaches(capture, 440));
    // The first program has ended; a new one is linked as it starts.
    EXPECT_TRUE(other_program_reaches(capture, 660));
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(PipeWireCaptureTest, CaptureResumesAfterTheDaemonsAreKilledAndRestarted)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for(all_but_us));

    const Finished stopped = run({script("stop-pipewire"), "KILL"});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    ASSERT_TRUE(log.wait_for("system audio: lost the sound server"));
    // A few retries against no server at all.
    std::this_thread::sleep_for(4500ms);
    const Finished started = run({script("start-pipewire")});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(log.wait_for(all_but_us, 2));
    EXPECT_TRUE(other_program_reaches(capture, 440));
    for (const auto& record : log.records()) {
        std::printf("%s\n", record.text.c_str());
        EXPECT_EQ(log.count(record.level, record.text), record.text == all_but_us ? 2 : 1) << record.text;
    }
}

}  // namespace
}  // namespace vastrel::test
