#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse/pulse_connection.h"
#include "audio/pulse/pulse_devices.h"
#include "audio/pulse/pulse_source_watch.h"
#include "audio/pulse/pulse_stream.h"
#include "audio_capture/audio_test_support.h"
#include "core/clock.h"
#include "notify/log.h"
#include "support/process.h"
#include "support/stopped_server.h"

namespace vastrel::test {
namespace {

using audio::SourceKind;
using audio::SourceSelection;
using namespace std::chrono_literals;

const std::string desktop_sink_arguments = "sink_name=desktop rate=48000 sink_properties=device.description=Desktop";
const std::string test_mic_arguments =
    "source_name=test_mic master=mic_feed.monitor source_properties='device.description=\"Test Microphone\"'";

class PulseCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!pulse_available()) {
            GTEST_SKIP() << "needs the test desktop's sound server";
        }
    }

    // Puts the server back as the test desktop made it, whatever a fault test did to it.
    void TearDown() override
    {
        if (!pulse_available()) {
            return;
        }
        if (run({"pactl", "info"}).status != 0) {
            run({std::string(VASTREL_SOURCE_DIR) + "/scripts/start-pulse"});
        }
        if (module_index("sink_name=desktop").empty()) {
            pactl({"load-module", "module-null-sink", desktop_sink_arguments});
        }
        if (module_index("source_name=test_mic").empty()) {
            pactl({"load-module", "module-remap-source", test_mic_arguments});
        }
        pactl({"set-default-sink", "desktop"});
        pactl({"set-default-source", "test_mic"});
    }

    // Plays a tone into `sink` until the capture's buffer shows it; false after 10 tries.
    // A sink that was idle delivers its first chunks only after its current long block.
    static bool tone_reaches(RunningCapture& capture, const std::string& sink)
    {
        TonePlayer player(sink);
        for (int attempt = 0; attempt < 10; ++attempt) {
            player.play_silence(100ms);
            player.play_tone(0.5f, 300ms);
            player.play_silence(600ms);
            int64_t front = 0;
            if (peak(capture.take_samples(front)) > 0.25f) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PulseCaptureTest, ChoosesTheDevicesOfTheTestDesktop)
{
    auto connection = audio::PulseConnection::connect("vastrel test");
    ASSERT_TRUE(connection) << connection.error().to_string();

    struct Case {
        SourceSelection selection;
        std::string source_name;  // empty: no device
        std::string result;       // device name, or the error
    };
    const Case cases[] = {
        {{SourceKind::system_audio, ""}, "desktop.monitor", "Desktop"},
        {{SourceKind::microphone, ""}, "test_mic", "Test Microphone"},
        {{SourceKind::microphone, "test"}, "test_mic", "Test Microphone"},
        {{SourceKind::microphone, "TEST"}, "test_mic", "Test Microphone"},
        {{SourceKind::microphone, "Test Microphone"}, "test_mic", "Test Microphone"},
        // Monitors are not microphones, even when their name matches.
        {{SourceKind::microphone, "Monitor"}, "", "no capture device named \"Monitor\""},
        {{SourceKind::microphone, "Headset"}, "", "no capture device named \"Headset\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.mic_filter);
        auto device = audio::choose_device(**connection, c.selection);
        if (c.source_name.empty()) {
            ASSERT_FALSE(device);
            EXPECT_EQ(device.error().to_string(), c.result);
        } else {
            ASSERT_TRUE(device) << device.error().to_string();
            EXPECT_EQ(device->source_name, c.source_name);
            EXPECT_EQ(device->device_name, c.result);
        }
    }
}

// Waits until the watch's list is `expected`; the list it ended with.
std::vector<std::string> names_when(const audio::PulseSourceWatch& watch, const std::vector<std::string>& expected)
{
    std::vector<std::string> names;
    for (int i = 0; i < 200 && names != expected; ++i) {
        std::this_thread::sleep_for(50ms);
        names = watch.microphone_names();
    }
    return names;
}

TEST_F(PulseCaptureTest, TheSourceWatchFollowsTheInputsThroughOneConnection)
{
    const std::vector<std::string> test_microphone{"Test Microphone"};
    audio::PulseSourceWatch watch("vastrel-watch-test");
    // Monitors are not microphones.
    EXPECT_EQ(names_when(watch, test_microphone), test_microphone);
    const auto clients_before = run({"pactl", "list", "short", "clients"}).out;

    const auto loaded = run({"pactl", "load-module", "module-null-source", "source_name=usb_mic", "description=USB-Mic"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::vector<std::string> with_usb{"Test Microphone", "USB-Mic"};
    EXPECT_EQ(names_when(watch, with_usb), with_usb);
    pactl({"unload-module", lines_of(loaded.out).front()});
    EXPECT_EQ(names_when(watch, test_microphone), test_microphone);
    // pactl's own clients come and go; the watch's stays the one it was.
    const auto watch_clients = [](const std::string& listing) {
        std::vector<std::string> lines;
        for (const auto& line : lines_of(listing)) {
            if (line.find("vastrel-watch-test") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_EQ(watch_clients(run({"pactl", "list", "short", "clients"}).out), watch_clients(clients_before));

    // A server that does not answer: the last list, at once.
    const pid_t server = std::stoi(lines_of(read_file(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse/pid")).front());
    ::kill(server, SIGSTOP);
    auto names = std::async(std::launch::async, [&] { return watch.microphone_names(); });
    const bool answered = names.wait_for(10s) == std::future_status::ready;
    ::kill(server, SIGCONT);
    ASSERT_TRUE(answered);
    EXPECT_EQ(names.get(), test_microphone);

    // A server that is gone: no devices, until one is back.
    ASSERT_EQ(run({"pulseaudio", "--kill"}).status, 0);
    EXPECT_EQ(names_when(watch, {}), std::vector<std::string>{});
    ASSERT_EQ(run({std::string(VASTREL_SOURCE_DIR) + "/scripts/start-pulse"}).status, 0);
    EXPECT_EQ(names_when(watch, test_microphone), test_microphone);
}

TEST_F(PulseCaptureTest, ToneLandsAtThePositionOfItsPlayingTime)
{
    // The player runs first so the idle sink has left its long blocks before the
    // capture starts, as a sink that is in use would have.
    TonePlayer player("desktop");
    player.play_silence(500ms);
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop"));
    ASSERT_TRUE(capture.wait_for_data());
    // The first chunks of a stream on an idle sink come late and in bursts; by now
    // the stream runs steadily.
    player.play_silence(1500ms);
    // Three tones: the playing time is read on this thread, which a loaded machine can
    // hold up in the middle of reading it; the median offset is the capture's own.
    std::vector<int64_t> played_at;
    for (int i = 0; i < 3; ++i) {
        played_at.push_back(player.play_tone(0.5f, 100ms));
        player.play_silence(500ms);
    }
    capture.stop();

    int64_t front = 0;
    const auto samples = capture.take_samples(front);
    std::vector<double> offsets_ms;
    std::size_t at = 0;
    for (const int64_t played : played_at) {
        while (at < samples.size() && std::abs(samples[at]) < 0.1f) {
            ++at;
        }
        ASSERT_LT(at, samples.size()) << "tone " << offsets_ms.size() << " was not captured";
        const int64_t position = front + static_cast<int64_t>(at / 2);
        const int64_t landed_at = capture.t0a() + sample_frames_to_ticks(position);
        offsets_ms.push_back(static_cast<double>(landed_at - played) / 10'000.0);
        std::printf("tone offset: %.2f ms (captured minus played)\n", offsets_ms.back());
        // Past this tone (100 ms) into the silence before the next.
        at += 2 * 48'000 / 5;
    }
    std::ranges::sort(offsets_ms);
    RecordProperty("offset_ms", std::to_string(offsets_ms[1]));
    EXPECT_LT(std::abs(offsets_ms[1]), 20.0);
}

TEST_F(PulseCaptureTest, MicrophoneByDefaultAndByFilter)
{
    struct Case {
        std::string filter;
        NoiseReduction level;
    };
    const Case cases[] = {{"", NoiseReduction::off},
                          {"test", NoiseReduction::off},
                          {"TEST", NoiseReduction::off},
                          {"microphone", NoiseReduction::medium}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        LogCapture log(log::audio_capture);
        RunningCapture capture({SourceKind::microphone, c.filter}, c.level);
        ASSERT_TRUE(log.wait_for("microphone: recording Test Microphone"));
        if (c.level == NoiseReduction::off) {
            EXPECT_TRUE(tone_reaches(capture, "mic_feed"));
        } else {
            // The gate keeps a tone without voice out; the chunks still arrive, as silence.
            EXPECT_TRUE(capture.wait_for_data());
        }
        EXPECT_EQ(log.count_containing(spdlog::level::warn, "microphone"), 0);
    }
}

TEST_F(PulseCaptureTest, MissingDeviceWarnsOnceAndStopEndsTheRetryWait)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::microphone, "Headset"});
    ASSERT_TRUE(log.wait_for("no capture device"));
    // Two more retries happen in this time.
    std::this_thread::sleep_for(4500ms);
    const auto stop_started = std::chrono::steady_clock::now();
    capture.stop();
    const auto stop_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_started).count();
    std::printf("stop during the retry wait took %.1f ms\n", stop_ms);
    // The wait is 2 s long and polls the stop flag every 10 ms; a stop that waited the
    // wait out would take up to 2 s, one that follows the flag a few milliseconds.
    EXPECT_LT(stop_ms, 600.0);
    EXPECT_EQ(log.count(spdlog::level::warn, "microphone: no capture device named \"Headset\""), 1);
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(PulseCaptureTest, UnloadedMicrophoneIsRecordedAgainWhenItComesBack)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::microphone, "Test Microphone"});
    ASSERT_TRUE(log.wait_for("microphone: recording Test Microphone"));

    pactl({"unload-module", module_index("source_name=test_mic")});
    ASSERT_TRUE(log.wait_for("no capture device named"));
    std::this_thread::sleep_for(4500ms);
    pactl({"load-module", "module-remap-source", test_mic_arguments});
    ASSERT_TRUE(log.wait_for("microphone: recording Test Microphone", 2));
    EXPECT_TRUE(tone_reaches(capture, "mic_feed"));

    // One line per distinct failure however many retries there were: the recording
    // that broke, then the device that stayed missing.
    int warnings = 0;
    for (const auto& record : log.records()) {
        if (record.level == spdlog::level::warn) {
            ++warnings;
            EXPECT_EQ(log.count(spdlog::level::warn, record.text), 1) << record.text;
        }
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(log.count(spdlog::level::warn, "microphone: no capture device named \"Test Microphone\""), 1);
}

TEST_F(PulseCaptureTest, UnloadedOutputFailsOverAndComesBack)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop"));

    pactl({"unload-module", module_index("sink_name=desktop")});
    // The server's next output becomes the default: recording goes on there.
    ASSERT_TRUE(log.wait_for("system audio: recording MicFeed"));
    EXPECT_EQ(log.count_containing(spdlog::level::warn, "system audio: "), 1);

    pactl({"load-module", "module-null-sink", desktop_sink_arguments});
    pactl({"set-default-sink", "desktop"});
    ASSERT_TRUE(log.wait_for("system audio: device changed"));
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop", 2));
    EXPECT_TRUE(tone_reaches(capture, "desktop"));
    EXPECT_EQ(log.count(spdlog::level::info, "system audio: the sounds of vastrel are recorded as well: "
                                             "the sound server cannot leave out one program"),
              1);
}

TEST_F(PulseCaptureTest, SwitchingTheDefaultOutputReopens)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop"));
    const auto switched = std::chrono::steady_clock::now();
    pactl({"set-default-sink", "mic_feed"});
    ASSERT_TRUE(log.wait_for("system audio: device changed"));
    const auto noticed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - switched).count();
    std::printf("device change noticed after %.0f ms\n", noticed_ms);
    ASSERT_TRUE(log.wait_for("system audio: recording MicFeed"));
    EXPECT_EQ(log.count_containing(spdlog::level::warn, ""), 0);
    EXPECT_TRUE(tone_reaches(capture, "mic_feed"));
}

TEST_F(PulseCaptureTest, CaptureResumesAfterTheServerIsRestarted)
{
    LogCapture log(log::audio_capture);
    RunningCapture capture({SourceKind::system_audio, ""});
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop"));

    ASSERT_EQ(run({"pulseaudio", "--kill"}).status, 0);
    ASSERT_TRUE(log.wait_for("system audio: ", 2));
    // A few retries against no server at all.
    std::this_thread::sleep_for(4500ms);
    ASSERT_EQ(run({std::string(VASTREL_SOURCE_DIR) + "/scripts/start-pulse"}).status, 0);
    ASSERT_TRUE(log.wait_for("system audio: recording Desktop", 2));
    EXPECT_TRUE(tone_reaches(capture, "desktop"));
    std::string warnings;
    for (const auto& record : log.records()) {
        warnings += record.level == spdlog::level::warn ? record.text + "\n" : "";
    }
    EXPECT_EQ(log.count(spdlog::level::warn, "system audio: lost the sound server: Connection terminated"), 1)
        << warnings;
    EXPECT_EQ(log.count(spdlog::level::warn, "system audio: connect to the sound server: Connection refused"), 1)
        << warnings;
    for (const auto& record : log.records()) {
        if (record.level == spdlog::level::warn) {
            EXPECT_EQ(log.count(spdlog::level::warn, record.text), 1) << record.text;
        }
    }
}

// A stopped server keeps its socket open and answers nothing: every wait on it ends
// after the bound, so that whoever stops the waiting thread is not held with it.
TEST_F(PulseCaptureTest, AStoppedServerFailsEveryWaitWithinTheBound)
{
    auto before = audio::PulseConnection::connect("vastrel test");
    ASSERT_TRUE(before) << before.error().to_string();
    const pid_t server = sound_server_pid();
    ASSERT_NE(server, 0) << "no PulseAudio server in this test desktop";
    StoppedServer stopped(server);
    // The error each wait ends with; empty when it succeeded.
    const auto error_of = [](const auto& result) { return result ? std::string() : result.error().to_string(); };
    const struct {
        const char* name;
        std::function<std::string()> wait;
    } cases[] = {
        {"connect", [&] { return error_of(audio::PulseConnection::connect("vastrel test")); }},
        {"query", [&] { return error_of((*before)->server_info()); }},
        {"open a stream", [&] { return error_of(audio::PulseRecordStream::open(**before, "desktop.monitor", "test")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        const std::string error = c.wait();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_NE(error.find("the sound server did not answer within 3 s"), std::string::npos) << error;
        EXPECT_LT(took, 4s);
    }
    stopped.resume();
    // The connection made before is usable again once the server runs.
    EXPECT_TRUE((*before)->server_info());
}

}  // namespace
}  // namespace vastrel::test
