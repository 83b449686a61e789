/*
 * Checks the audio path from its calculations up to the running threads. The first tests call the
 * name matching, mix timing and setup functions directly with tables of cases. The next ones run
 * the mix thread over silent buffers and look at the packet times, and the last one sends a tone
 * through a live sound server and decodes what comes out. Packets reach a CollectedTrack from the
 * mix thread, so they are locked while it runs and read freely once it is joined. Each threaded
 * run ends by setting a shared stop flag before its threads are joined.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio/audio_setup.h"
#include "audio/device_match.h"
#include "audio/mix_thread.h"
#include "audio_capture/audio_test_support.h"
#include "core/clock.h"
#include "notify/log.h"

namespace vastrel::test {
namespace {

using audio::SourceKind;
using namespace std::chrono_literals;

TEST(DeviceMatch, LowerCasesUnicode)
{
    // The accented and Greek names take several bytes a letter, so lowering byte by byte would not
    // do. The byte ff never occurs in valid UTF-8 and must come through unchanged. The space after
    // it also ends the escape, which would swallow a following hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"Test Microphone", "test microphone"},
        {"MIKROFON ÄÖÜ", "mikrofon äöü"},
        {"ΜΙΚΡΌΦΩΝΟ", "μικρόφωνο"},
        {"already lower", "already lower"},
        {"bad \xff byte", "bad \xff byte"},
    };
    for (const auto& [text, lowered] : cases) {
        EXPECT_EQ(audio::lower_case(text), lowered) << text;
    }
}

TEST(DeviceMatch, FirstNameContainingTheFilter)
{
    const std::vector<std::string> names{"Microphone (Onboard Audio)", "Microphone (USB Audio Device)",
                                         "headset microphone"};
    // "MICROPHONE" is in all three names and the first one wins. The empty filter is contained in
    // any name, so it picks index 0, and a filter found nowhere gives no index instead of a
    // default.
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"usb", 1}, {"Headset", 2}, {"MICROPHONE", 0}, {"", 0}, {"webcam", std::nullopt},
    };
    for (const auto& [filter, index] : cases) {
        EXPECT_EQ(audio::first_name_containing(names, filter), index) << filter;
    }
}

TEST(MixTiming, TargetRunsBehindTheClock)
{
    // One second after the epoch is frame 48000, less a lag of 7200 frames or 0.15 s, which makes
    // 40800. At the epoch itself the target is therefore negative.
    EXPECT_EQ(audio::mix_target(1'000 + MediaClock::ticks_per_second, 1'000), 48'000 - 7'200);
    EXPECT_EQ(audio::mix_target(0, 0), -7'200);
}

TEST(MixTiming, SkipsOnlyWhenMoreThanTwoSecondsBehind)
{
    struct Case {
        int64_t position;
        int64_t target;
        std::optional<int64_t> skipped;
        int64_t position_after;
    };
    // Two seconds are 96000 frames, and exactly that much is still caught up without a skip; one
    // frame more jumps. A position already ahead of the target, as in the last row, is left alone.
    const Case cases[] = {
        {0, 150'000, 150'000, 150'000},
        {0, 96'000, std::nullopt, 0},
        {0, 96'001, 96'001, 96'001},
        {10'240, 5'000, std::nullopt, 10'240},
    };
    for (const auto& c : cases) {
        // A copy, because skip_if_behind moves the position it is given.
        int64_t position = c.position;
        EXPECT_EQ(audio::skip_if_behind(position, c.target), c.skipped) << c.target;
        EXPECT_EQ(position, c.position_after);
    }
}

TEST(AudioSetup, SourcesAndTracksFollowTheSettings)
{
    struct Case {
        bool system;
        bool mic;
        Tracks tracks;
        std::vector<SourceKind> sources;
        std::vector<std::vector<std::size_t>> track_sources;  // indices into sources
    };
    // Separate tracks make one track for each source that is switched on, so a lone microphone
    // gives a single track at index 0 and no sources give no tracks at all.
    const Case cases[] = {
        {true, true, Tracks::mixed, {SourceKind::system_audio, SourceKind::microphone}, {{0, 1}}},
        {true, true, Tracks::separate, {SourceKind::system_audio, SourceKind::microphone}, {{0}, {1}}},
        {false, true, Tracks::separate, {SourceKind::microphone}, {{0}}},
        {true, false, Tracks::mixed, {SourceKind::system_audio}, {{0}}},
        {false, false, Tracks::mixed, {}, {}},
        {false, false, Tracks::separate, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.system << c.mic << static_cast<int>(c.tracks));
        Audio settings;
        settings.system = c.system;
        settings.mic = c.mic;
        settings.tracks = c.tracks;
        settings.mic_device = "usb";
        auto setup = audio::set_up_audio(settings);
        ASSERT_TRUE(setup) << setup.error().to_string();
        // The sizes are asserted before the loops, which would otherwise index past the end.
        ASSERT_EQ(setup->sources.size(), c.sources.size());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            EXPECT_EQ(setup->sources[i].selection.kind, c.sources[i]);
        }
        ASSERT_EQ(setup->tracks.size(), c.track_sources.size());
        for (std::size_t t = 0; t < c.track_sources.size(); ++t) {
            ASSERT_EQ(setup->tracks[t].sources.size(), c.track_sources[t].size());
            for (std::size_t k = 0; k < c.track_sources[t].size(); ++k) {
                // Compares the pointers: the track has to read the very buffer that the capture
                // fills, not one like it.
                EXPECT_EQ(setup->tracks[t].sources[k], setup->sources[c.track_sources[t][k]].buffer);
            }
            EXPECT_EQ(setup->tracks[t].encoder.frame_size(), 1024);
        }
        for (const auto& source : setup->sources) {
            if (source.selection.kind == SourceKind::microphone) {
                EXPECT_EQ(source.selection.mic_filter, "usb");
                // The noise reduction setting and the device filter reach the microphone only;
                // system audio keeps its level off and a gain of 1.
                EXPECT_EQ(source.level, settings.mic_noise_reduction);
            } else {
                EXPECT_EQ(source.level, NoiseReduction::off);
                EXPECT_EQ(source.buffer->gain(), 1.0f);
            }
        }
    }
}

TEST(AudioSetup, MicrophoneGainFromDecibels)
{
    // The gain is 10 to the power of dB / 20, so -20 dB is 0.1 and -6 dB is about 0.501.
    const std::pair<float, float> cases[] = {{-6.0f, 0.501f}, {0.0f, 1.0f}, {6.0f, 1.995f}, {-20.0f, 0.1f}};
    for (const auto& [db, gain] : cases) {
        EXPECT_NEAR(audio::gain_from_db(db), gain, 0.001f) << db;
    }
    Audio settings;
    settings.mic_gain_db = -6.0f;
    auto setup = audio::set_up_audio(settings);
    ASSERT_TRUE(setup);
    // System audio comes first in the list, so the microphone is at index 1 with the default
    // settings.
    EXPECT_NEAR(setup->sources.at(1).buffer->gain(), 0.501f, 0.001f);
}

// Packets of one track, as a backlog stream would receive them.
struct CollectedTrack {
    // The sink runs on the mix thread while the test polls size(). Reading packets directly is
    // only right after that thread is joined.
    std::mutex lock;
    std::vector<AvPacketPtr> packets;

    PacketSink sink()
    {
        // Keeps a pointer to this object, so the object must stay where it is and outlive the
        // sink.
        return [this](AvPacketPtr packet) {
            std::lock_guard guard(lock);
            packets.push_back(std::move(packet));
        };
    }
    std::size_t size()
    {
        std::lock_guard guard(lock);
        return packets.size();
    }
};

// Runs the mix thread over silent sources until `packets` packets came out.
struct MixRun {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> failures;
    CollectedTrack track;
    int initial_padding = 0;

    void run(int64_t t0a, std::size_t packets)
    {
        auto encoder = ff::AacEncoder::open(192'000);
        ASSERT_TRUE(encoder);
        auto description = encoder->describe();
        ASSERT_TRUE(description);
        // Read now, because the encoder is moved into the track below.
        initial_padding = description->parameters->initial_padding;
        std::vector<audio::AudioTrack> tracks;
        tracks.push_back({{std::make_shared<audio::SourceBuffer>(1.0f)}, std::move(*encoder)});
        std::vector<PacketSink> sinks{track.sink()};
        // Mutable so that the tracks and sinks can be moved on into run_mix. The rest is captured
        // by reference, which holds because the thread is joined before run() returns.
        std::jthread thread([&, tracks = std::move(tracks), sinks = std::move(sinks)]() mutable {
            audio::run_mix(std::move(tracks), std::move(sinks), t0a, stop,
                           [this](std::string failure) { failures.push_back(std::move(failure)); });
        });
        while (track.size() < packets) {
            std::this_thread::sleep_for(10ms);
        }
        // The thread's destructor joins at the end of run(), after this has told the mix to end.
        // Callers can then read packets and failures without a lock.
        stop->store(true);
    }
};

TEST(MixThread, FramesFollowEachOtherFromPositionZero)
{
    MixRun run;
    run.run(MediaClock::now(), 12);
    ASSERT_GE(run.track.packets.size(), 12u);
    // The encoder's priming shifts every packet back by its padding.
    EXPECT_EQ(run.track.packets.front()->pts, -run.initial_padding);
    // Each AAC packet holds 1024 frames, so a different step would mean a gap or an overlap.
    for (std::size_t i = 1; i < run.track.packets.size(); ++i) {
        EXPECT_EQ(run.track.packets[i]->pts - run.track.packets[i - 1]->pts, 1024) << i;
    }
    EXPECT_TRUE(run.failures.empty());
}

TEST(MixThread, SkipsAfterFallingMoreThanTwoSecondsBehind)
{
    // Attached before the mix thread starts and, being declared first, detached after it is
    // joined.
    LogCapture log(log::audio);
    MixRun run;
    // Starting five seconds after the epoch is a stall of five seconds at position 0.
    run.run(MediaClock::now() - 5 * MediaClock::ticks_per_second, 5);
    // 5 s less the mix lag, in whole seconds: 4, or 5 when this thread was held up on
    // the way for more than the lag.
    EXPECT_EQ(log.count_containing(spdlog::level::warn, " s skipped"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "audio: 4 s skipped") + log.count(spdlog::level::warn, "audio: 5 s skipped"),
              1);
    // Adding the padding back gives the mix position of the first frame. About 4.85 s or 232800
    // frames is expected, and the bounds of 192000 and 288000 leave room for a slow start. A first
    // packet this late also shows that the skip comes before anything is encoded.
    const int64_t first = run.track.packets.front()->pts + run.initial_padding;
    EXPECT_GT(first, 4 * 48'000);
    EXPECT_LT(first, 6 * 48'000);
    for (std::size_t i = 1; i < run.track.packets.size(); ++i) {
        EXPECT_EQ(run.track.packets[i]->pts - run.track.packets[i - 1]->pts, 1024) << i;
    }
}

// Decodes one track's packets and returns the loudest sample.
float decoded_peak(const StreamDescription& description, const std::vector<AvPacketPtr>& packets)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, description.parameters.get());
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    float largest = 0.0f;
    for (const auto& packet : packets) {
        // A packet the decoder refuses is passed over, and the peak comes from the others.
        if (avcodec_send_packet(context, packet.get()) < 0) {
            continue;
        }
        // A packet need not give exactly one frame, so the decoder is emptied before the next one
        // is sent.
        while (avcodec_receive_frame(context, frame) == 0) {
            for (int channel = 0; channel < frame->ch_layout.nb_channels; ++channel) {
                // FFmpeg's AAC decoder puts out planar float, so each channel has its own plane of
                // nb_samples values.
                const auto* samples = reinterpret_cast<const float*>(frame->extended_data[channel]);
                largest = std::max(largest, peak(std::span<const float>(samples, frame->nb_samples)));
            }
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return largest;
}

// Linux lists each thread of the process as a directory here, with its name in comm. A multiset
// keeps equal names apart, which the count of two capture threads needs.
std::multiset<std::string> thread_names()
{
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST(AudioThreads, MicrophoneToneReachesItsTrack)
{
    if (!pulse_available()) {
        GTEST_SKIP() << "needs the test desktop's sound server";
    }
    struct Case {
        Tracks tracks;
        std::vector<bool> loud;  // per track: does it carry the microphone's tone
    };
    // With separate tracks the first carries system audio, which must stay silent, and the second
    // the microphone.
    const Case cases[] = {{Tracks::mixed, {true}}, {Tracks::separate, {false, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tracks));
        Audio settings;
        settings.tracks = c.tracks;
        settings.mic_noise_reduction = NoiseReduction::off;
        auto setup = audio::set_up_audio(settings);
        ASSERT_TRUE(setup);
        std::vector<StreamDescription> descriptions;
        for (const auto& track : setup->tracks) {
            // Has to happen before the setup is moved into the threads; the decoder needs these
            // parameters afterwards.
            descriptions.push_back(*track.encoder.describe());
        }
        // Made at its full size at once, since the sinks point to the elements and a mutex cannot
        // be moved.
        std::vector<CollectedTrack> collected(setup->tracks.size());
        std::vector<PacketSink> sinks;
        for (auto& track : collected) {
            sinks.push_back(track.sink());
        }
        auto stop = std::make_shared<std::atomic<bool>>(false);
        const int64_t t0a = MediaClock::now();
        std::vector<std::string> failures;
        LogCapture log(log::audio_capture);
        // The feed runs first, and long enough for the microphone's idle sink to come
        // out of its long blocks.
        TonePlayer player("mic_feed");
        player.play_silence(300ms);
        {
            auto threads = audio::start_audio_threads(std::move(*setup), std::move(sinks), t0a, stop,
                                                      [&](std::string failure) { failures.push_back(failure); });
            ASSERT_TRUE(threads);
            // Two captures, one for each source, and one mix thread for all tracks.
            ASSERT_EQ(threads->size(), 3u);
            // One line for each capture. Only then does the tone start, so it is not played before
            // anyone listens, and the thread names are read while both are running.
            ASSERT_TRUE(log.wait_for("recording", 2));
            const auto names = thread_names();
            EXPECT_EQ(names.count("audio capture"), 2u);
            EXPECT_EQ(names.count("audio mix"), 1u);

            // play_tone returns as soon as the tone is queued, and the 300 ms of silence after it
            // cover the time it takes to play. A round thus lasts about 400 ms and all eight about
            // 3.2 s, or some 150 packets, well over the 50 asked for below.
            for (int i = 0; i < 8; ++i) {
                player.play_silence(100ms);
                player.play_tone(0.5f, 300ms);
                player.play_silence(300ms);
            }
            // Leaving this scope destroys the threads, so the packets and failures below are read
            // when nothing writes to them any more.
            stop->store(true);
        }
        EXPECT_TRUE(failures.empty());
        ASSERT_EQ(collected.size(), c.loud.size());
        for (std::size_t t = 0; t < collected.size(); ++t) {
            EXPECT_GT(collected[t].packets.size(), 50u) << t;
            const float loudest = decoded_peak(descriptions[t], collected[t].packets);
            if (c.loud[t]) {
                // Half of the 0.5 that was played, which leaves room for losses in capture and AAC
                // coding. The quiet track is held to 0.01 and not to exact zero, since lossy
                // coding need not give back perfect silence.
                EXPECT_GT(loudest, 0.25f) << "track " << t;
            } else {
                EXPECT_LT(loudest, 0.01f) << "track " << t;
            }
        }
    }
}

}  // namespace
}  // namespace vastrel::test
