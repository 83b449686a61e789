#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace vastrel::notify {

// Plays the confirmation sound at volume_percent (values above 100 act as 100); with
// bonus, the jingle follows it. Returns at once: the sound plays on a detached thread
// of its own, and a newer call makes an older one skip whatever it has not started.
// Failures are not reported: a sound that cannot be played is not heard.
void play_sound(uint32_t volume_percent, bool bonus);

// Plays one scaled WAV file and returns when it has ended.
using SoundOutput = std::function<void(std::span<const uint8_t> wav)>;

// The work of one play_sound request, on its thread: `generation` is the value this
// request took from `latest`; whenever `latest` has moved on, the request ends before
// its next sound.
void run_sound_request(const std::atomic<uint64_t>& latest, uint64_t generation, uint32_t volume_percent,
                       bool bonus, const SoundOutput& output);

}  // namespace vastrel::notify
