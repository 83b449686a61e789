#pragma once

#include <cstdint>
#include <span>

namespace vastrel::notify {

// The confirmation chime: a complete WAV file, mono 22050 Hz 16-bit PCM, 0.24 s.
std::span<const uint8_t> short_sound();

// The bonus jingle: a complete WAV file, stereo 44100 Hz 16-bit PCM, 0.8 s, with an
// INFO list naming it.
std::span<const uint8_t> long_sound();

}  // namespace vastrel::notify
