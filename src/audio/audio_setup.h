#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/mix_thread.h"
#include "audio/source_buffer.h"
#include "audio/source_kind.h"
#include "config/config.h"
#include "core/error.h"
#include "core/packet.h"

namespace vastrel::audio {

struct AudioSource {
    SourceSelection selection;
    NoiseReduction level = NoiseReduction::off;
    std::shared_ptr<SourceBuffer> buffer;
    // System audio and the own track.
    std::shared_ptr<const SharedProgramFilter> programs = {};
};

// The program filters of a recording's captures, kept by the recording so that the
// lists of programs apply while it records.
struct ProgramFilters {
    std::shared_ptr<SharedProgramFilter> system;     // null without system audio
    std::shared_ptr<SharedProgramFilter> own_track;  // null without an own track
    // The lists of `settings`; a change of the own track's existence needs a new recording.
    void follow(const Audio& settings) const;
};

// The audio half of a recording, built before any thread runs. The track order is
// the order of the recording's audio streams.
struct AudioSetup {
    std::vector<AudioSource> sources;
    std::vector<AudioTrack> tracks;
    ProgramFilters programs;
};

// The microphone's linear gain for a gain in decibels, in single precision.
float gain_from_db(float gain_db);

// Sources (system audio, the microphone, the own track) and tracks from the [audio]
// settings, with one AAC
// encoder per track; fails with the first encoder that cannot be opened.
Result<AudioSetup> set_up_audio(const Audio& settings);

// Starts one "audio capture" thread per source, then, if there are tracks, the
// "audio mix" thread, which hands track i's packets to track_sinks[i]. The handles
// come back in that order. Threads already started when one cannot be started end
// when stop is set.
Result<std::vector<std::jthread>> start_audio_threads(AudioSetup setup, std::vector<PacketSink> track_sinks,
                                                      int64_t t0a, StopFlag stop, FailureReport report);

}  // namespace vastrel::audio
