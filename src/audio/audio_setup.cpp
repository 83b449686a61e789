/*
 * Turns the audio settings into a recording's sources, tracks and encoders, then moves them into
 * threads. A source and its track share one buffer: the capture thread writes it and the mix
 * thread reads it. Program filters are shared too, so follow can replace their lists while
 * captures run. start_audio_threads moves sources and tracks out of its setup, so a caller must
 * keep its own copy of programs to go on using follow.
 */
#include "audio/audio_setup.h"

#include <pthread.h>

#include <cmath>
#include <system_error>

namespace vastrel::audio {
namespace {

// Linux limits a thread name to 15 characters and rejects longer ones; the result is ignored here,
// so a longer name would silently not apply.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// Amplitude, not power, hence 20: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
float gain_from_db(float gain_db) { return std::pow(10.0f, gain_db / 20.0f); }

void ProgramFilters::follow(const Audio& settings) const
{
    if (system) {
        system->set(system_filter(settings));
    }
    // The pointer outlives a setting that drops the own track, so the settings are asked as well;
    // the filter then keeps its last lists.
    if (own_track && has_own_track(settings)) {
        own_track->set(own_track_filter(settings));
    }
}

Result<AudioSetup> set_up_audio(const Audio& settings)
{
    AudioSetup setup;
    if (settings.system) {
        setup.programs.system = std::make_shared<SharedProgramFilter>(system_filter(settings));
        setup.sources.push_back(AudioSource{{SourceKind::system_audio, {}}, NoiseReduction::off,
                                            std::make_shared<SourceBuffer>(1.0f), setup.programs.system});
    }
    if (settings.mic) {
        // Only the microphone takes its noise reduction and gain from the settings; it has no
        // program filter.
        setup.sources.push_back(AudioSource{{SourceKind::microphone, settings.mic_device},
                                            settings.mic_noise_reduction,
                                            std::make_shared<SourceBuffer>(gain_from_db(settings.mic_gain_db))});
    }
    if (has_own_track(settings)) {
        setup.programs.own_track = std::make_shared<SharedProgramFilter>(own_track_filter(settings));
        setup.sources.push_back(AudioSource{{SourceKind::own_track, {}}, NoiseReduction::off,
                                            std::make_shared<SourceBuffer>(1.0f), setup.programs.own_track});
    }

    std::vector<std::vector<std::shared_ptr<SourceBuffer>>> groups;
    // With system audio and the microphone on, mixed gives one group of two buffers, separate two
    // groups of one. Without sources there is no group, so no encoder is opened.
    if (settings.tracks == Tracks::mixed && !setup.sources.empty()) {
        groups.emplace_back();
        for (const auto& source : setup.sources) {
            groups.back().push_back(source.buffer);
        }
    } else if (settings.tracks == Tracks::separate) {
        for (const auto& source : setup.sources) {
            groups.push_back({source.buffer});
        }
    }

    // The product is formed in 32 bits unsigned, as the setting's range allows.
    const uint32_t bit_rate = settings.bitrate_kbit * 1000u;
    for (auto& group : groups) {
        auto encoder = ff::AacEncoder::open(bit_rate);
        if (!encoder) {
            return std::unexpected(std::move(encoder.error()));
        }
        setup.tracks.push_back(AudioTrack{std::move(group), std::move(*encoder)});
    }
    return setup;
}

Result<std::vector<std::jthread>> start_audio_threads(AudioSetup setup, std::vector<PacketSink> track_sinks,
                                                      int64_t t0a, StopFlag stop, FailureReport report)
{
    std::vector<std::jthread> threads;
    try {
        for (auto& source : setup.sources) {
            CaptureInputs inputs{std::move(source.selection), source.level, std::move(source.buffer), t0a,
                                 std::move(source.programs)};
            // Each capture gets its own copy of stop; mutable lets the body move the captured
            // inputs onward.
            threads.emplace_back([inputs = std::move(inputs), stop]() mutable {
                name_this_thread("audio capture");
                run_capture(std::move(inputs), std::move(stop));
            });
        }
        if (!setup.tracks.empty()) {
            threads.emplace_back([tracks = std::move(setup.tracks), sinks = std::move(track_sinks), t0a, stop,
                                  report = std::move(report)]() mutable {
                name_this_thread("audio mix");
                run_mix(std::move(tracks), std::move(sinks), t0a, std::move(stop), std::move(report));
            });
        }
    } catch (const std::system_error& error) {
        // The threads started so far must not be joined here: they end with stop.
        for (auto& thread : threads) {
            // Destroying a joinable jthread joins it, and run_capture heeds only the StopFlag, so
            // the return would block until that is set.
            thread.detach();
        }
        return fail("start the audio threads: {}", error.what());
    }
    return threads;
}

}  // namespace vastrel::audio
